#!/usr/bin/env bash
# Peak resident memory of `quilvane convert` on a job of 100 image pages: one 6000 x 4000
# photo-like JPEG drawn at another size on every page, so every page needs a reduction of
# its own (no cache hit), for a 300 dpi device. The job should stay well below 200 MB: the
# reducer streams rows and pages are converted one at a time.
# Usage: bench/job/peak_memory.sh [BUILD_DIR] [PAGES]
set -euo pipefail
build=${1:-build}
pages=${2:-100}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/bin/qv_wic_peak" make 6000 4000 "$work/photo.jpg" >/dev/null
python3 - "$work/photo.jpg" "$work/job.xps" "$pages" <<'PY'
import sys, zipfile
photo, target, pages = sys.argv[1], sys.argv[2], int(sys.argv[3])
xps = "http://schemas.microsoft.com/xps/2005/06"
rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="R0" Type="{}" Target="{}"/></Relationships>')
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as job:
    job.writestr("[Content_Types].xml",
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                 '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                 '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
                 '<Default Extension="jpg" ContentType="image/jpeg"/></Types>')
    job.writestr("_rels/.rels", rels.format(xps + "/fixedrepresentation", "/FixedDocumentSequence.fdseq"))
    job.writestr("FixedDocumentSequence.fdseq",
                 '<FixedDocumentSequence xmlns="{}"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
                 '</FixedDocumentSequence>'.format(xps))
    job.write(photo, "Resources/photo.jpg", zipfile.ZIP_STORED)
    contents = []
    for page in range(1, pages + 1):
        width = 300 + page * 3
        height = width * 2 // 3
        contents.append('<PageContent Source="Pages/{}.fpage"/>'.format(page))
        job.writestr("Documents/1/Pages/{}.fpage".format(page),
                     '<FixedPage xmlns="{x}" Width="816" Height="1056" xml:lang="en-US">'
                     '<Path Data="M 0,0 L {w},0 L {w},{h} L 0,{h} Z"><Path.Fill>'
                     '<ImageBrush ImageSource="/Resources/photo.jpg" Viewbox="0,0,6000,4000" ViewboxUnits="Absolute" '
                     'Viewport="0,0,{w},{h}" ViewportUnits="Absolute"/></Path.Fill></Path></FixedPage>'
                     .format(x=xps, w=width, h=height))
        job.writestr("Documents/1/Pages/_rels/{}.fpage.rels".format(page),
                     rels.format(xps + "/required-resource", "/Resources/photo.jpg"))
    job.writestr("Documents/1/FixedDocument.fdoc",
                 '<FixedDocument xmlns="{}">{}</FixedDocument>'.format(xps, "".join(contents)))
PY

/usr/bin/time -f "%M %e" -o "$work/time" "$build/bin/quilvane" convert "$work/job.xps" -o "$work/out.xps" \
  --set JobResConversion=ON --set PageOutputQuality=Standard --quiet --report "$work/report.json"
read -r peak seconds < "$work/time"
converted=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["job"]["images_converted"])' "$work/report.json")
echo "pages: $pages, images converted: $converted, in: $(stat -c %s "$work/job.xps") bytes," \
     "out: $(stat -c %s "$work/out.xps") bytes, peak: $((peak / 1024)) MB, time: ${seconds}s"
