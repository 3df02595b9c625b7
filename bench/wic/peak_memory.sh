#!/usr/bin/env bash
# Peak resident memory of the imaging component streaming a 12000 x 9000 photo-like image
# through each container, and the same JPEG made progressive (which needs its whole
# coefficient buffer, so it is the expected exception). Usage: peak_memory.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
peak="$build/bin/qv_wic_peak"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for extension in jpg png tif wdp; do
  "$peak" make 12000 9000 "$work/big.$extension"
  "$peak" decode "$work/big.$extension"
done
if command -v jpegtran >/dev/null; then
  jpegtran -progressive -outfile "$work/progressive.jpg" "$work/big.jpg"
  echo -n "progressive: "
  "$peak" decode "$work/progressive.jpg"
fi
