#!/usr/bin/env bash
# What the GeoTIFF results' layout costs: command-line runs that write GeoTIFFs with
# internal overviews (the default), without (--overviews none) and as Cloud-Optimized
# GeoTIFFs (--cog), on the same basin in one run; wall time and peak resident memory from
# /usr/bin/time -v, each against --overviews none.
#
#   bench/geotiff_bench.sh [BUILD_DIR] [--side N] [--work DIR]
#     --side N     the basin's side (default 8000: an 8000² basin, moving window, range 25)
#     --work DIR   scratch folder (default: a fresh /tmp folder, removed at the end)
#
# Also a wide basin of 3 lines × 2,000,000 columns (a channel along the middle line, moving
# window, range 1), whose memory shows that the overviews follow the width, not a block of
# lines: its figures against the same run without overviews.
set -euo pipefail
. "$(dirname "$0")/block_io.sh"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
side=8000
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --side) side=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
talvex=$build/new_talvex
gen=$build/bench/gen_basin
if [ ! -x "$talvex" ] || [ ! -x "$gen" ]; then
  echo "building new_talvex and gen_basin in $build"
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" -j 6 --target new_talvex gen_basin > /dev/null
fi
bench_scratch geotiff

# run DIR RANGE OPTIONS... -> run_s (wall seconds), run_mb (peak resident MB)
run() {
  local dir=$1 range=$2
  shift 2
  sync
  (cd "$work/$dir" && /usr/bin/time -v "$talvex" density --network net.vrt --dem dem.vrt --range "$range" \
     --z-factor 0.1 --quiet --output r "$@" 2> time.txt) || { echo "  run failed: $*"; tail -3 "$work/$dir/time.txt"; exit 1; }
  time_figures "$work/$dir/time.txt"
  run_size=$(du -cm "$work/$dir"/r_talvex?.tif | tail -1 | cut -f1)
  rm -f "$work/$dir"/r_* 2> /dev/null || true
}

layouts() {  # DIR RANGE LABEL
  run "$1" "$2" --overviews none; local s0=$run_s m0=$run_mb z0=$run_size
  run "$1" "$2"; local s1=$run_s m1=$run_mb z1=$run_size
  run "$1" "$2" --cog; local s2=$run_s m2=$run_mb z2=$run_size
  echo "$3, --overviews none: $s0 s, $m0 MB, four files of $z0 MB"
  echo "$3, overviews (default): $s1 s, $m1 MB, $z1 MB: time $(ratio "$s1" "$s0"), memory $(ratio "$m1" "$m0"), size $(ratio "$z1" "$z0")"
  echo "$3, --cog: $s2 s, $m2 MB, $z2 MB: time $(ratio "$s2" "$s0"), memory $(ratio "$m2" "$m0"), size $(ratio "$z2" "$z0")"
}

basin_vrts "$work/square" "$side" "$side"
layouts square 25 "${side}², moving window range 25"
# The wide basin (wider than gen_basin makes): a channel along the middle line over a flat DEM.
mkdir -p "$work/wide"
wide=2000000
{ head -c "$wide" /dev/zero; head -c "$wide" /dev/zero | tr '\0' '\377'; head -c "$wide" /dev/zero; } > "$work/wide/net.raw"
head -c $((3 * wide * 4)) /dev/zero > "$work/wide/dem_m4.raw"
raw_vrt net.raw Byte 1 "$wide" 3 > "$work/wide/net.vrt"
raw_vrt dem_m4.raw Int32 4 "$wide" 3 > "$work/wide/dem.vrt"
layouts wide 1 "3 × 2,000,000, moving window range 1"
