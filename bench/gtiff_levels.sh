#!/usr/bin/env bash
# Size against time of the GeoTIFF results' compression: which DEFLATE level and predictor
# the command line takes by default, measured in one run on a generated basin.
#
#   bench/gtiff_levels.sh [BUILD_DIR] [--side N] [--repeat K] [--work DIR]
#     --side N     the basin's side (default 8000: density by moving window, range 25)
#     --repeat K   each figure the median of K timings (default 3)
#     --work DIR   scratch folder (default: a fresh /tmp folder, removed at the end)
#
# Two tables:
#   - GDAL alone: the run's four results written uncompressed once (--compress none
#     --overviews none), then each copied by gdal_translate with DEFLATE levels 1, 3, 6, 9 and
#     predictors 1 (none), 2 (horizontal) and 3 (floating point), ZSTD 1, 3, 9 and LZW, tiles of
#     256 and NUM_THREADS=ALL_CPUS as the program writes them; bytes of the four files and wall
#     seconds of the four copies, each against DEFLATE 6 with predictor 3 (GDAL's own level);
#   - the whole run at each --compress / --zlevel (overviews on, the default), wall seconds,
#     peak resident MB and the four files' bytes, against --format raw.
set -euo pipefail
. "$(dirname "$0")/block_io.sh"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
side=8000
repeat=3
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --side) side=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
talvex=$build/new_talvex
gen=$build/bench/gen_basin
bench_scratch levels
basin_vrts "$work/b" "$side" "$side"
args=(density --network net.vrt --dem dem.vrt --range 25 --z-factor 0.1 --quiet --output r)

# median of the numbers on standard input
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

(cd "$work/b" && "$talvex" "${args[@]}" --compress none --overviews none)
plain=("$work/b"/r_talvex?.tif)
plain_mb=$(du -cb "${plain[@]}" | tail -1 | cut -f1)

# copy CO... -> copy_s (median wall seconds of the four copies), copy_b (their bytes)
copy() {
  local i f t0 t1 times=()
  for ((i = 0; i < repeat; i++)); do
    rm -f "$work"/c_*.tif
    sync
    t0=$(date +%s.%N)
    for f in "${plain[@]}"; do
      gdal_translate -q -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co NUM_THREADS=ALL_CPUS \
        "$@" "$f" "$work/c_$(basename "$f")"
    done
    t1=$(date +%s.%N)
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  done
  copy_s=$(printf '%s\n' "${times[@]}" | median)
  copy_b=$(du -cb "$work"/c_*.tif | tail -1 | cut -f1)
  rm -f "$work"/c_*.tif
}

echo
echo "== GDAL alone: the four ${side}² results (Float32, $((plain_mb / 1000000)) MB uncompressed) copied =="
copy -co COMPRESS=DEFLATE -co ZLEVEL=6 -co PREDICTOR=3
base_s=$copy_s base_b=$copy_b
printf '  %-8s %5s %9s %8s %8s %10s %10s\n' codec level predictor MB s "size/d6p3" "time/d6p3"
row() {  # CODEC LEVEL PREDICTOR CO...
  local codec=$1 level=$2 predictor=$3
  shift 3
  copy "$@"
  printf '  %-8s %5s %9s %8.1f %8s %10s %10s\n' "$codec" "$level" "$predictor" "$(awk -v b="$copy_b" 'BEGIN { print b / 1e6 }')" \
    "$copy_s" "$(ratio "$copy_b" "$base_b")" "$(ratio "$copy_s" "$base_s")"
}
for level in 1 3 6 9; do
  for predictor in 1 2 3; do
    row deflate "$level" "$predictor" -co COMPRESS=DEFLATE -co ZLEVEL="$level" -co PREDICTOR="$predictor"
  done
done
for level in 1 3 9; do row zstd "$level" 3 -co COMPRESS=ZSTD -co ZSTD_LEVEL="$level" -co PREDICTOR=3; done
row lzw - 3 -co COMPRESS=LZW -co PREDICTOR=3
row none - 1 -co COMPRESS=NONE
rm -f "${plain[@]}" "$work/b"/r_*

# whole OPTIONS... -> whole_s (median wall seconds), whole_mb (peak MB of the last), whole_b
whole() {
  local i times=()
  for ((i = 0; i < repeat; i++)); do
    rm -f "$work/b"/r_*
    sync
    (cd "$work/b" && /usr/bin/time -v "$talvex" "${args[@]}" "$@" 2> "$work/time.txt") || { tail -3 "$work/time.txt"; exit 1; }
    time_figures "$work/time.txt"
    times+=("$run_s")
  done
  whole_s=$(printf '%s\n' "${times[@]}" | median)
  whole_mb=$run_mb
  whole_b=$(du -cb "$work/b"/r_* | tail -1 | cut -f1)
  rm -f "$work/b"/r_*
}

echo
echo "== the whole run, ${side}², overviews on, against --format raw =="
whole --format raw
raw_s=$whole_s
printf '  %-26s %8s %8s %9s %8s\n' options s MB "files MB" "time/raw"
printf '  %-26s %8s %8s %9s %8s\n' "--format raw" "$whole_s" "$whole_mb" - 1.00
for o in "--zlevel 1" "--zlevel 3" "--zlevel 6" "--zlevel 9" "--compress zstd --zlevel 1" "--compress zstd --zlevel 3" \
         "--compress lzw" "--compress none"; do
  # shellcheck disable=SC2086
  whole $o
  printf '  %-26s %8s %8s %9.1f %8s\n' "$o" "$whole_s" "$whole_mb" "$(awk -v b="$whole_b" 'BEGIN { print b / 1e6 }')" \
    "$(ratio "$whole_s" "$raw_s")"
done
