#!/usr/bin/env bash
# The SAX reader's overhead over expat as instruction counts, which a busy machine does not
# disturb the way it disturbs wall-clock times. Each variant parses the generated page once
# under callgrind, counting only the benchmark's own function.
# usage: bench/xml/sax_overhead.sh [BUILD_DIR]   (default: build)
set -euo pipefail
build=${1:-build}
bench="$build/bin/qv_bench_sax_reader"
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 2; }

count() {  # filter, function to count
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no "--toggle-collect=*$2*" \
    "$bench" --benchmark_filter="^$1\$" --benchmark_min_time=0 2>&1 |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

alone=$(count ExpatAlone ExpatAlone)
chunked=$(count ExpatChunked ExpatChunked)
noop=$(count SaxReader/NoOpHandler ParseWithReader)
reading=$(count SaxReader/AttributeReadingHandler ParseWithReader)
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%+.1f%%", (a / b - 1) * 100 }'; }
printf '%-40s %14s %12s %12s\n' variant instructions "vs whole" "vs chunked"
printf '%-40s %14s %12s %12s\n' "expat, whole page in one call" "$alone" "" ""
printf '%-40s %14s %12s %12s\n' "expat, 64 KiB chunks" "$chunked" "$(ratio "$chunked" "$alone")" ""
printf '%-40s %14s %12s %12s\n' "SAX reader, no-op handler" "$noop" "$(ratio "$noop" "$alone")" "$(ratio "$noop" "$chunked")"
printf '%-40s %14s %12s %12s\n' "SAX reader, handler reading attributes" "$reading" "$(ratio "$reading" "$alone")" "$(ratio "$reading" "$chunked")"
