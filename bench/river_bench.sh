#!/usr/bin/env bash
# The streaming river-length passes against the whole-raster kernels and the plain loops,
# on gen_basin basins, in one run: 2000² and 8000² at range 25, and a dense network (every
# pixel a channel) on 2000² at ranges 25, 50, 100 and 200; on 2 cores (taskset, as the target
# machine may have) and on all cores. Prints kernel_bench's line for each, then the ratios.
#
#   bench/river_bench.sh [BUILD_DIR] [--work DIR] [--literal-rows N] [--sizes "2000 8000"]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
work=""
strip=32
sizes="2000 8000"
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --literal-rows) strip=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
gen=$build/bench/gen_basin
kb=$build/bench/kernel_bench
if [ ! -x "$gen" ] || [ ! -x "$kb" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" -j 6 --target gen_basin kernel_bench > /dev/null
fi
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
