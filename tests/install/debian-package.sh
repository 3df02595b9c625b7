#!/usr/bin/env bash
# debian-package.sh BUILD_DIR PRIVATE_LIBDIR JOB: the .deb CPack makes from the build holds the
# installed tree under /usr, depends on the runtime libraries' packages, and runs unpacked.
set -euo pipefail
build=$1 private=$2 job=$3
command -v dpkg-deb >/dev/null || { echo "dpkg-deb is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/quilvane_*.deb)

dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
for file in usr/bin/quilvane "usr/$private/Quilvane.so" "usr/$private/libqvplatform.so" \
            usr/lib/cups/filter/quilvane-cups usr/share/cups/mime/quilvane.types \
            usr/share/ppd/quilvane/quilvane-xps.ppd usr/share/man/man1/quilvane-convert.1.gz \
            usr/share/doc/quilvane/README.md usr/share/bash-completion/completions/quilvane; do
  grep -qx "./$file" "$work/contents" || fail "the package lacks /$file"
done

# Each library the programs link comes from a package the .deb depends on.
depends=$(dpkg-deb -f "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for package in libc6 libstdc++6 libxml2 libexpat1 libpng16-16 libjpeg62-turbo libtiff6 libjxr0 libcups2; do
  grep -qxF "$package" <<<"$names" || fail "Depends does not name $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = quilvane ] || fail "the package is not named quilvane"

dpkg-deb -x "$deb" "$work/root"
(cd "$work" && "$work/root/usr/bin/quilvane" convert "$job" -o out.xps --set JobResConversion=ON --quiet) ||
  fail "the unpacked package does not convert the example"
echo "package: ok ($(basename "$deb"))"
