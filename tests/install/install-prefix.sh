#!/usr/bin/env bash
# install-prefix.sh CMAKE BUILD_DIR ROOT: installs the build into ROOT/staged, then moves it
# to ROOT/prefix, so the tests run a tree that has moved since it was installed.
set -euo pipefail
cmake=$1 build=$2 root=$3
rm -rf "$root"
mkdir -p "$root"
"$cmake" --install "$build" --prefix "$root/staged" --strip >/dev/null
mv "$root/staged" "$root/prefix"
