#!/usr/bin/env bash
# Pass-through of a large job of image pages against a plain file copy of it, side by side
# in one run, with the pass-through's peak memory.
#   bench/pipeline/passthrough_vs_copy.sh [BUILD_DIR] [PAGES] [IMAGE_BYTES]
# Targets: the pass-through costs at most 1.6x the copy (cp && sync); its peak memory stays under 64 MB.
set -euo pipefail
build=${1:-build}
pages=${2:-400}
image=${3:-524288}
tool="$build/bin/qv_pipeline_passthrough"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" --make-job "$work/job.xps" "$pages" "$image"
size=$(stat -c %s "$work/job.xps")
cat "$work/job.xps" >/dev/null  # both runs start from a warm cache
copy_start=$(date +%s.%N)
cp "$work/job.xps" "$work/copy.xps"
sync "$work/copy.xps"
copy_end=$(date +%s.%N)
rm -f "$work/copy.xps"
pass_start=$(date +%s.%N)
result=$("$tool" "$work/job.xps" "$work/out.xps")
sync "$work/out.xps"
pass_end=$(date +%s.%N)
copy=$(echo "$copy_end - $copy_start" | bc -l)
pass=$(echo "$pass_end - $pass_start" | bc -l)
rss=$(echo "$result" | awk '{print $4}')
printf 'job: %d pages, %.1f MB\n' "$pages" "$(echo "$size / 1048576" | bc -l)"
printf 'copy:         %.3f s\n' "$copy"
printf 'pass-through: %.3f s (%.2fx the copy), peak memory %.1f MB\n' "$pass" "$(echo "$pass / $copy" | bc -l)" \
  "$(echo "$rss / 1024" | bc -l)"
