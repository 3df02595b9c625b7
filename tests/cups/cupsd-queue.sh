#!/usr/bin/env bash
# cupsd-queue.sh PREFIX JOB: the filter in a real print queue. Starts a cupsd of its own
# (configuration, spool, logs and a Unix-domain socket in a temporary folder, CUPS's
# programs and data from the installed tree), makes a queue with the project's PPD and a
# file device, prints the job with options and checks the delivered file: every page there,
# converted as the options say. Skips (status 77) where cupsd cannot run.
set -euo pipefail
prefix=$1 job=$2
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; [ -f "${work:-}/log/error_log" ] && grep -F '[Job ' "$work/log/error_log" | grep -v -e argv -e envp | tail -40 >&2; exit 1; }
for program in cupsd lpadmin lp lpstat; do
  command -v "$program" >/dev/null || skip "$program is not installed (Debian packages cups, cups-client)"
done
PATH=$PATH:/usr/sbin

work=$(mktemp -d)
cupsd_pid=
cleanup() {
  if [ -n "$cupsd_pid" ]; then kill "$cupsd_pid" 2>/dev/null || true; wait "$cupsd_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The installed tree, copied where cupsd's user can read it: as root, cupsd and the filter
# run as nobody.
cp -a "$prefix" "$work/prefix"
mkdir -p "$work/etc/ppd" "$work/spool/tmp" "$work/state" "$work/cache" "$work/log" "$work/doc" "$work/out"
# cupsd runs filters through its own helpers in ServerBin/daemon: its ServerBin has the
# system's helpers and the installed filter.
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
[ -x "$serverbin/daemon/cups-exec" ] || skip "cupsd's helper $serverbin/daemon/cups-exec is not installed"
mkdir -p "$work/serverbin/filter"
ln -s "$serverbin/daemon" "$work/serverbin/daemon"
ln -s "$work/prefix/lib/cups/filter/quilvane-cups" "$work/serverbin/filter/quilvane-cups"
chmod 0755 "$work"
run_as=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv >/dev/null || skip "setpriv is not installed, and cupsd must not run as root here"
  id nobody >/dev/null 2>&1 || skip "there is no user nobody to run cupsd as"
  chown -R nobody:"$(id -gn nobody)" "$work"
  run_as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi
socket=$work/cups.sock
cat >"$work/etc/cupsd.conf" <<CONF
LogLevel debug
MaxLogSize 0
Listen $socket
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat >"$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
RequestRoot $work/spool
TempDir $work/spool/tmp
StateDir $work/state
CacheDir $work/cache
ServerBin $work/serverbin
DataDir $work/prefix/share/cups
DocumentRoot $work/doc
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
Printcap $work/state/printcap
FileDevice Yes
CONF
[ -z "${run_as[*]}" ] || chown -R nobody "$work/etc"

"${run_as[@]}" cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 100); do
  [ -S "$socket" ] && break
  kill -0 "$cupsd_pid" 2>/dev/null || { cat "$work/log/cupsd.out" "$work/log/error_log" 2>/dev/null; cupsd_pid=; skip "cupsd did not start"; }
  sleep 0.1
done
[ -S "$socket" ] || skip "cupsd did not open its socket"
export CUPS_SERVER=$socket

lpadmin -p hall -E -v "file://$work/out/delivered.xps" -P "$work/prefix/share/ppd/quilvane/quilvane-xps.ppd" ||
  fail "lpadmin could not make the queue"

quilvane=$work/prefix/bin/quilvane
survey() {
  "$quilvane" inspect "$1" --json | python3 -c '
import json, re, sys
r = json.load(sys.stdin)
r.pop("input", None)
# New image parts are named by fresh GUIDs.
print(re.sub("[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}", "GUID", json.dumps(r, sort_keys=True)))'
}
pages_of() { "$quilvane" inspect "$1" --json | python3 -c 'import json, sys; print(json.load(sys.stdin)["job"]["pages"])'; }

# lp options | the host's settings that give the same job
while IFS='|' read -r options sets; do
  rm -f "$work/out/delivered.xps"
  # shellcheck disable=SC2086
  id=$(lp -d hall $options "$job" | sed -n 's/^request id is \(hall-[0-9]*\).*/\1/p')
  [ -n "$id" ] || fail "lp did not take the job"
  for _ in $(seq 150); do
    lpstat -o hall | grep -q "^$id " || break
    # A failed filter stops the queue.
    lpstat -p hall | grep -q disabled && fail "$id stopped the queue"
    sleep 0.2
  done
  lpstat -o hall | grep -q "^$id " && fail "$id did not finish"
  [ -s "$work/out/delivered.xps" ] || fail "$id delivered nothing"
  lpstat -W completed -o hall | grep -q "^$id " || fail "$id did not complete"
  # shellcheck disable=SC2086
  "$quilvane" convert "$job" -o "$work/expected.xps" --quiet --printer hall $sets
  [ "$(pages_of "$work/out/delivered.xps")" = "$(pages_of "$job")" ] || fail "$id lost pages"
  [ "$(survey "$work/out/delivered.xps")" = "$(survey "$work/expected.xps")" ] ||
    fail "$id was not converted as '$options' asks"
done <<'CASES'
|--set PageResolution=DPI600 --set JobResConversion=ON --set JobBitmapSmoothing=OFF
-o Resolution=300dpi -o print-quality=3 -o QuilvaneSmoothing=True|--set PageResolution=DPI300 --set PageOutputQuality=Standard --set JobPrintPageMode=ON --set JobResConversion=ON --set JobBitmapSmoothing=ON
CASES
# A job the filter cannot convert (sent as XPS, but not a package): the host's reason, naming
# the spool file, becomes the queue's state message, its exit status stops the queue, and nothing is delivered.
rm -f "$work/out/delivered.xps"
head -c 4096 /dev/zero >"$work/broken.xps"
id=$(lp -d hall -o document-format=application/vnd.ms-xpsdocument "$work/broken.xps" |
     sed -n 's/^request id is \(hall-[0-9]*\).*/\1/p')
refused() { lpstat -p hall -l | grep -F 'quilvane: ' | grep -qF "$work/spool/d0"; }
for _ in $(seq 150); do
  refused && break
  sleep 0.2
done
refused || fail "$id: the filter's error is not the queue's state: $(lpstat -p hall -l)"
lpstat -W completed -o hall | grep -q "^$id " && fail "$id completed"
[ ! -s "$work/out/delivered.xps" ] || fail "$id delivered a job the filter refused"

grep -q 'job-printer-state-message to "quilvane: [0-9]* of [0-9]* pages converted' "$work/log/error_log" ||
  fail "cupsd did not take the filter's INFO line as the job's state message"
echo "cups queue: ok"
