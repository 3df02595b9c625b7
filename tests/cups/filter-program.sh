#!/usr/bin/env bash
# filter-program.sh PREFIX JOB: the installed CUPS filter run as cupsd runs it: the job from
# standard input or a file, the converted job on standard output (the same job the host
# makes with the mapped settings), CUPS status lines on standard error, status 1 on failure,
# and nothing left in its TMPDIR.
set -euo pipefail
prefix=$1 job=$2
filter=$prefix/lib/cups/filter/quilvane-cups
quilvane=$prefix/bin/quilvane
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir "$work/tmp"
export TMPDIR=$work/tmp PRINTER=hall
ppd=$prefix/share/ppd/quilvane/quilvane-xps.ppd
sed 's/^\*QuilvanePDL: "XPS"/*QuilvanePDL: "PCL"/' "$ppd" >"$work/pcl.ppd"

# What the job's pages and images look like, without the file's name.
survey() {
  "$quilvane" inspect "$1" --json | python3 -c '
import json, re, sys
r = json.load(sys.stdin)
r.pop("input", None)
# New image parts are named by fresh GUIDs.
print(re.sub("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}", "GUID", json.dumps(r, sort_keys=True)))'
}

# name | PPD | options | how the job comes (stdin or file) | settings the host is expected to get
while IFS='|' read -r name use_ppd options via sets; do
  [ -n "$name" ] || continue
  args=(1 user title 1 "$options")
  [ "$via" = file ] && args+=("$job")
  case $use_ppd in none) unset PPD ;; pcl) export PPD=$work/pcl.ppd ;; *) export PPD=$ppd ;; esac
  if [ "$via" = file ]; then
    "$filter" "${args[@]}" >"$work/$name.xps" 2>"$work/$name.err" </dev/null || { cat "$work/$name.err" >&2; fail "$name: status $?"; }
  else
    "$filter" "${args[@]}" <"$job" >"$work/$name.xps" 2>"$work/$name.err" || { cat "$work/$name.err" >&2; fail "$name: status $?"; }
  fi
  # shellcheck disable=SC2086
  "$quilvane" convert "$job" -o "$work/$name.expected.xps" --quiet $sets
  [ "$(survey "$work/$name.xps")" = "$(survey "$work/$name.expected.xps")" ] ||
    fail "$name: the filter's job differs from the host's with $sets"
  grep -q '^INFO: quilvane: .* pages converted' "$work/$name.err" || fail "$name: no INFO summary"
  if grep -v -e '^DEBUG: ' -e '^INFO: ' "$work/$name.err"; then fail "$name: unexpected messages"; fi
done <<'CASES'
defaults-from-ppd|ppd||stdin|--set PageResolution=DPI600 --set JobResConversion=ON --set JobBitmapSmoothing=OFF
job-options|ppd|Resolution=300dpi print-quality=3 QuilvaneSmoothing=True|stdin|--set PageResolution=DPI300 --set PageOutputQuality=Standard --set JobPrintPageMode=ON --set JobResConversion=ON --set JobBitmapSmoothing=ON
file-no-ppd|none|print-quality=5 QuilvaneResConversion=yes|file|--set PageOutputQuality=HighQuality --set JobResConversion=ON
pcl-device|pcl|QuilvaneSmoothing=True QuilvaneResConversion=False|file|--set PageResolution=DPI600 --set JobResConversion=OFF --set JobBitmapSmoothing=ON --pdl PCL
CASES

# Failures: status 1, the reason as an ERROR: line, nothing on standard output.
while IFS='|' read -r name use_ppd options input expected; do
  [ -n "$name" ] || continue
  case $use_ppd in none) unset PPD ;; *) export PPD=$ppd ;; esac
  host=$quilvane
  [ "$name" = missing-host ] && host=$work/no-such-quilvane
  status=0
  QUILVANE_HOST=$host "$filter" 1 user title 1 "$options" <"$input" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] || fail "$name: status $status, not 1"
  grep -qF -- "$expected" "$work/err" || { cat "$work/err" >&2; fail "$name: no '$expected' on standard error"; }
  [ ! -s "$work/out" ] || fail "$name: output on a failed job"
done <<CASES
unknown-resolution|none|Resolution=2400dpi|$job|ERROR: quilvane: unsupported value "2400dpi" of option Resolution
unknown-quality|ppd|print-quality=9|$job|ERROR: quilvane: unsupported value "9" of option print-quality
unknown-cups-quality|ppd|cupsPrintQuality=Best|$job|ERROR: quilvane: unsupported value "Best" of option cupsPrintQuality
not-a-package|ppd||$0|ERROR: quilvane:
missing-host|ppd||$job|ERROR: quilvane: cannot run
CASES

# Cancelled: CUPS's SIGTERM reaches the host, and the filter fails the job and leaves no
# spooled job behind.
cat >"$work/slow-host" <<'HOST'
#!/bin/sh
trap 'echo stopped >"$QV_MARK"; exit 143' TERM
touch "$QV_MARK.started"
while :; do sleep 0.1; done
HOST
chmod +x "$work/slow-host"
export QV_MARK=$work/mark
QUILVANE_HOST=$work/slow-host "$filter" 1 user title 1 "" <"$job" >/dev/null 2>"$work/err" &
pid=$!
for _ in $(seq 100); do [ -e "$QV_MARK.started" ] && break; sleep 0.1; done
[ -e "$QV_MARK.started" ] || fail "the stand-in host did not start"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 1 ] || fail "a cancelled job ended with status $status, not 1"
[ "$(cat "$QV_MARK" 2>/dev/null)" = stopped ] || fail "the host did not get the SIGTERM"

status=0
"$filter" 1 user title 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -q '^Usage: ' "$work/err" || fail "a short command line is not a usage error"
[ -z "$(ls -A "$work/tmp")" ] || fail "the filter left files in its TMPDIR: $(ls "$work/tmp")"
echo "cups filter: ok"
