#!/usr/bin/env bash
# Peak resident memory and time of `quilvane convert` on a small job whose one image part
# inflates to far more than the job's size: an uncompressed grey TIFF of SIDE x SIDE pixels,
# deflated in the package (stored with --stored), reduced for a 300 dpi device. The peak
# should stay near the decoder's working memory, not the part's inflated size.
# Usage: bench/job/large_image_part.sh [BUILD_DIR] [SIDE] [--stored]
set -euo pipefail
build=${1:-build}
side=${2:-16000}
stored=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/job.xps" "$side" "$stored" <<'PY'
import struct, sys, zipfile
target, side, stored = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "--stored"
xps = "http://schemas.microsoft.com/xps/2005/06"
rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="R0" Type="{}" Target="{}"/></Relationships>')

def tiff(side):
    # Little-endian, one strip of 8-bit grey at 1200 dpi, the directory before the pixels.
    entries = [(256, 4, 1, side), (257, 4, 1, side), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, side), (279, 4, 1, side * side),
               (282, 5, 1, 0), (283, 5, 1, 0), (296, 3, 1, 2)]
    directory = 8
    rational = directory + 2 + 12 * len(entries) + 4
    pixels = rational + 8
    out = bytearray(b"II*\0" + struct.pack("<I", directory) + struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        if tag == 273:
            value = pixels
        if tag in (282, 283):
            value = rational
        out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0) + struct.pack("<II", 1200, 1)
    row = bytes((x * 255) // max(side - 1, 1) for x in range(side))
    return bytes(out), row

head, row = tiff(side)
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as job:
    job.writestr("[Content_Types].xml",
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                 '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                 '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
                 '<Default Extension="tif" ContentType="image/tiff"/></Types>')
    job.writestr("_rels/.rels", rels.format(xps + "/fixedrepresentation", "/FixedDocumentSequence.fdseq"))
    job.writestr("FixedDocumentSequence.fdseq",
                 '<FixedDocumentSequence xmlns="{}"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
                 '</FixedDocumentSequence>'.format(xps))
    method = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
    info = zipfile.ZipInfo("Resources/big.tif")
    info.compress_type = method
    with job.open(info, "w", force_zip64=True) as part:
        part.write(head)
        for _ in range(side):
            part.write(row)
    inches = side / 1200 * 96
    job.writestr("Documents/1/Pages/1.fpage",
                 '<FixedPage xmlns="{x}" Width="816" Height="1056" xml:lang="en-US">'
                 '<Path Data="M 0,0 L 800,0 L 800,800 L 0,800 Z"><Path.Fill>'
                 '<ImageBrush ImageSource="/Resources/big.tif" Viewbox="0,0,{v},{v}" ViewboxUnits="Absolute" '
                 'Viewport="0,0,800,800" ViewportUnits="Absolute"/></Path.Fill></Path></FixedPage>'.format(x=xps, v=inches))
    job.writestr("Documents/1/Pages/_rels/1.fpage.rels", rels.format(xps + "/required-resource", "/Resources/big.tif"))
    job.writestr("Documents/1/FixedDocument.fdoc",
                 '<FixedDocument xmlns="{}"><PageContent Source="Pages/1.fpage"/></FixedDocument>'.format(xps))
PY

/usr/bin/time -f "%M %e" -o "$work/time" "$build/bin/quilvane" convert "$work/job.xps" -o "$work/out.xps" \
  --set JobResConversion=ON --set PageOutputQuality=Standard --quiet --report "$work/report.json" \
  --max-part-bytes 2000000000 --max-total-bytes 4000000000
read -r peak seconds < "$work/time"
converted=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["job"]["images_converted"])' "$work/report.json")
echo "image: ${side}x${side} grey TIFF ($((side * side / 1048576)) MiB inflated), job: $(stat -c %s "$work/job.xps") bytes," \
     "images converted: $converted, peak: $((peak / 1024)) MB, time: ${seconds}s"
