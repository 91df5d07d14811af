#!/usr/bin/env bash
# The streaming river-length passes against the whole-raster kernels and the plain loops,
# on gen_basin basins, in one run: 2000² and 8000² at range 25, and a dense network (every
# pixel a channel) on 2000² at ranges 25, 50, 100 and 200; on 2 cores (taskset, as the target
# machine may have) and on all cores. Prints kernel_bench's line for each, then the ratios.
#
#   bench/river_bench.sh [BUILD_DIR] [--work DIR] [--literal-rows N] [--sizes "2000 8000"]
#   bench/river_bench.sh [BUILD_DIR] --against OTHER_BUILD_DIR [--repeats N] [--sizes ...]
#
# With --against, the passes of both builds run on the same basins and cases, alternately
# (the order swapped every repeat), N times each (default 5), without the whole-raster
# kernels and the literal strip; a table gives per case the min and median seconds of the
# passes on given distances (passes_s: pass 2 and pass 3) and of a run's three passes
# (run_s), for the other build and this one, and the ratios this / other (the minimum is
# the steadier figure on a busy machine).
set -euo pipefail
. "$(dirname "$0")/block_io.sh"
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
work=""
strip=32
sizes="2000 8000"
against=""
repeats=5
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --literal-rows) strip=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --against) against=$2; shift 2 ;;
    --repeats) repeats=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
gen=$build/bench/gen_basin
kb=$build/bench/kernel_bench
bench_targets "$build" gen_basin kernel_bench
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/talvex-river-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
for n in $sizes; do
  [ -f "$work/b$n/net.raw" ] || "$gen" --rows "$n" --cols "$n" --out "$work/b$n" --seed 1 --pixel 1 > /dev/null
done
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
cores=$(nproc)
run() {  # threads size hws strip kind [nowhole]
  local threads=$1 n=$2 hws=$3 rows=$4 kind=$5 whole=${6:-}
  local pin=""
  if [ "$threads" = 2 ] && [ "$cores" -ge 4 ]; then pin="taskset -c 2,3"; fi
  TALVEX_THREADS=$threads $pin "$kb" "$work/b$n" river-stream "$hws" "$rows" "$kind" $whole
}
if [ -n "$against" ]; then
  okb=$against/bench/kernel_bench
  if [ ! -x "$okb" ]; then echo "no kernel_bench in $against/bench"; exit 2; fi
  echo "this: $kb"
  echo "other: $okb"
  # "min median" of the numbers on standard input.
  stats() { sort -g | awk '{v[NR] = $1} END {m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.3f %.3f", v[1], m}'; }
  printf '%-7s %-5s %-4s %-6s | %-23s | %-23s | %-19s\n' threads size hws kind "passes_s other / this" "run_s other / this" "this/other"
  printf '%-7s %-5s %-4s %-6s | %-23s | %-23s | %-19s\n' "" "" "" "" "min med / min med" "min med / min med" "passes min med, run med"
  compare() {  # threads size hws kind
    local threads=$1 n=$2 hws=$3 kind=$4 pin="" r side bin line
    if [ "$threads" = 2 ] && [ "$cores" -ge 4 ]; then pin="taskset -c 2,3"; fi
    local f="$work/compare"
    : >"$f.other.p"; : >"$f.other.r"; : >"$f.this.p"; : >"$f.this.r"
    for r in $(seq "$repeats"); do
      local order="other this"
      if [ $((r % 2)) = 0 ]; then order="this other"; fi
      for side in $order; do
        bin=$kb
        if [ "$side" = other ]; then bin=$okb; fi
        line=$(TALVEX_THREADS=$threads $pin "$bin" "$work/b$n" river-stream "$hws" 0 "$kind" nowhole)
        sed -n 's/.* passes_s=\([0-9.]*\).*/\1/p' <<<"$line" >>"$f.$side.p"
        sed -n 's/.* run_s=\([0-9.]*\).*/\1/p' <<<"$line" >>"$f.$side.r"
      done
    done
    local op tp orr tr
    op=$(stats <"$f.other.p"); tp=$(stats <"$f.this.p"); orr=$(stats <"$f.other.r"); tr=$(stats <"$f.this.r")
    printf '%-7s %-5s %-4s %-6s | %-23s | %-23s | %s %s, %s\n' "$threads" "$n" "$hws" "$kind" "$op / $tp" "$orr / $tr" \
      "$(awk -v a="${op% *}" -v b="${tp% *}" 'BEGIN {printf "%.3f", b / a}')" \
      "$(awk -v a="${op#* }" -v b="${tp#* }" 'BEGIN {printf "%.3f", b / a}')" \
      "$(awk -v a="${orr#* }" -v b="${tr#* }" 'BEGIN {printf "%.3f", b / a}')"
  }
  for threads in 2 "$cores"; do
    for n in $sizes; do compare "$threads" "$n" 25 normal; done
    for hws in 25 50 100 200; do compare "$threads" 2000 "$hws" dense; done
  done
  exit 0
fi
for threads in 2 "$cores"; do
  echo "== $threads threads"
  for n in $sizes; do run "$threads" "$n" 25 "$strip" normal; done
  for hws in 25 50 100 200; do
    # The whole-raster kernels take minutes at large ranges on a dense network: on 2 cores
    # they run up to range 50 only; the plain strip is kept short.
    whole=""
    if [ "$threads" = 2 ] && [ "$hws" -gt 50 ]; then whole=nowhole; fi
    run "$threads" 2000 "$hws" 8 dense $whole
  done
done
