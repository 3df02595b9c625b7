#!/usr/bin/env bash
# Peak resident memory of `quilvane convert` against the number of pages: two jobs of tiny pages
# (one filled Path each, no image), a short one and a long one, converted and passed through.
# What the pipeline keeps per page shows as the difference between the two peaks; the filter and
# the package bookkeeping should keep it near zero.
# Usage: bench/job/memory_in_pages.sh [BUILD_DIR] [FEW] [MANY] [QUILVANE_OPTIONS...]
#        bench/job/memory_in_pages.sh make PAGES JOB.xps   (only writes the job)
set -euo pipefail

make_job() {
  python3 - "$1" "$2" <<'PY'
import sys, zipfile
pages, target = int(sys.argv[1]), sys.argv[2]
xps = "http://schemas.microsoft.com/xps/2005/06"
with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as job:
    job.writestr("[Content_Types].xml",
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
                 '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
                 '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/></Types>')
    job.writestr("_rels/.rels",
                 '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="R0" Type="{}/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/>'
                 '</Relationships>'.format(xps))
    job.writestr("FixedDocumentSequence.fdseq",
                 '<FixedDocumentSequence xmlns="{}"><DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>'
                 '</FixedDocumentSequence>'.format(xps))
    contents = []
    for page in range(1, pages + 1):
        contents.append('<PageContent Source="Pages/{}.fpage"/>'.format(page))
        job.writestr("Documents/1/Pages/{}.fpage".format(page),
                     '<FixedPage xmlns="{}" Width="816" Height="1056" xml:lang="en-US">'
                     '<Path Data="M 10,10 L 200,10 L 200,{} Z" Fill="#FF000000"/></FixedPage>'
                     .format(xps, 20 + page % 500))
    job.writestr("Documents/1/FixedDocument.fdoc",
                 '<FixedDocument xmlns="{}">{}</FixedDocument>'.format(xps, "".join(contents)))
PY
}

if [[ ${1:-} == make ]]; then
  make_job "$2" "$3"
  exit 0
fi

build=${1:-build}
few=${2:-100}
many=${3:-20000}
shift $(( $# < 3 ? $# : 3 ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for pages in "$few" "$many"; do
  make_job "$pages" "$work/job$pages.xps"
done
for mode in convert pass-through; do
  settings=()
  [[ $mode == convert ]] && settings=(--set JobResConversion=ON)
  for pages in "$few" "$many"; do
    /usr/bin/time -f "%M %e" -o "$work/time" "$build/bin/quilvane" convert "$work/job$pages.xps" \
      -o "$work/out.xps" "${settings[@]}" --quiet "$@"
    read -r peak seconds < "$work/time"
    echo "$mode, pages: $pages, peak: $peak KB, time: ${seconds}s"
  done
done
