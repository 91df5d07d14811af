#!/usr/bin/env bash
# What the GeoTIFF results' layout costs: command-line runs that write GeoTIFFs with
# internal overviews (the default), without (--overviews none) and as Cloud-Optimized
# GeoTIFFs (--cog), on the same basin in one run; wall time and peak resident memory from
# /usr/bin/time -v, each against --overviews none.
#
#   bench/geotiff_bench.sh [BUILD_DIR] [--side N] [--huge N] [--levels | --floor [--against BUILD]] [--repeat K] [--work DIR]
#     --side N     the basin's side (default 8000: an 8000² basin, moving window, range 25)
#     --huge N     also an N x N basin (e.g. 48000; gen_basin writes an (N/2)² one 2 x 2
#                  times, about 5 bytes a pixel of disk), GeoTIFF against raw
#     --levels     only size against time of the compression (below), on the square basin
#     --floor      only GeoTIFF against raw and against GDAL's floor (below), on the square basin
#     --against B  with --floor: also another build's raw and GeoTIFF runs (B: its build
#                  folder), interleaved with this one's, for before/after ratios from one run
#     --repeat K   with --levels: each time the median of K timings (default 3); with --floor
#                  the least of K (default 5)
#     --work DIR   scratch folder (default: a fresh /tmp folder, removed at the end)
#
# Also a wide basin of 3 lines × 2,000,000 columns (a channel along the middle line, moving
# window, range 1), whose memory shows that the overviews follow the width, not a block of
# lines: its figures against the same run without overviews. Then GeoTIFF output against raw
# (time and peak memory) for the square basin, 3 × 2,000,000 and 3 × 10,000,000, whose
# ratios show that the GeoTIFFs' blocks follow the raster's shape.
#
# --levels: which DEFLATE level and predictor the command line takes by default. Two tables:
#   - GDAL alone: the run's four results written uncompressed once (--compress none
#     --overviews none), then each copied by gdal_translate with DEFLATE levels 1, 3, 6, 9 and
#     predictors 1 (none), 2 (horizontal) and 3 (floating point), ZSTD 1, 3, 9 and LZW with
#     predictor 2 (ZSTD 1 and LZW with 3 too), tiles of 256 and NUM_THREADS=ALL_CPUS; bytes of
#     the four files and wall seconds of the four copies, each against DEFLATE 6 with
#     predictor 3 (GDAL's default level, the old choice);
#   - the whole run at each --compress / --zlevel (overviews on, the default): wall seconds,
#     peak resident MB and the bytes of all its outputs, against --format raw.
#
# --floor: the GeoTIFF run against raw and against GDAL's own floor, each the least of K
# interleaved timings (--repeat K, default 5): the whole run in raw, in GeoTIFF (the
# default, overviews on) and with --overviews none; GDAL alone writing the same four files
# (the run's results written uncompressed once, then copied all four at once, as the run
# writes them, by gdal_translate with the run's compression, predictor and blocks, and
# NUM_THREADS=ALL_CPUS), the floor of the --overviews none run.
set -euo pipefail
. "$(dirname "$0")/block_io.sh"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
side=8000
huge=0
levels=no
floor=no
repeat=""
work=""
against=""
while [ $# -gt 0 ]; do
  case $1 in
    --side) side=$2; shift 2 ;;
    --huge) huge=$2; shift 2 ;;
    --levels) levels=yes; shift ;;
    --floor) floor=yes; shift ;;
    --against) against=$(cd "$2" && pwd); shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
talvex=$build/new_talvex
gen=$build/bench/gen_basin
bench_targets "$build" new_talvex gen_basin
bench_scratch geotiff

# The compression's size against time (--levels), then nothing else.
levels_tables() {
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
  for level in 1 3 9; do row zstd "$level" 2 -co COMPRESS=ZSTD -co ZSTD_LEVEL="$level" -co PREDICTOR=2; done
  row zstd 1 3 -co COMPRESS=ZSTD -co ZSTD_LEVEL=1 -co PREDICTOR=3
  row lzw - 2 -co COMPRESS=LZW -co PREDICTOR=2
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
  printf '  %-26s %8s %8s %9s %8s\n' options s MB "out MB" "time/raw"
  printf '  %-26s %8s %8s %9s %8s\n' "--format raw" "$whole_s" "$whole_mb" - 1.00
  for o in "--zlevel 1" "--zlevel 3" "--zlevel 6" "--zlevel 9" "--compress zstd --zlevel 1" "--compress zstd --zlevel 3" \
           "--compress lzw" "--compress none"; do
    # shellcheck disable=SC2086
    whole $o
    printf '  %-26s %8s %8s %9.1f %8s\n' "$o" "$whole_s" "$whole_mb" "$(awk -v b="$whole_b" 'BEGIN { print b / 1e6 }')" \
      "$(ratio "$whole_s" "$raw_s")"
  done
}

# GeoTIFF against raw and against GDAL writing the same files (--floor), then nothing else.
floor_table() {
  basin_vrts "$work/b" "$side" "$side"
  local args=(density --network net.vrt --dem dem.vrt --range 25 --z-factor 0.1 --quiet)
  (cd "$work/b" && "$talvex" "${args[@]}" --compress none --overviews none --output u)
  local plain=("$work/b"/u_talvex?.tif)
  # The run's own blocks, from one of its files.
  (cd "$work/b" && "$talvex" "${args[@]}" --overviews none --output l)
  local bx by
  read -r bx by < <(gdalinfo "$work/b/l_talvex1.tif" | sed -n 's/.*Block=\([0-9]*\)x\([0-9]*\).*/\1 \2/p' | head -1)
  rm -f "$work/b"/l_*
  local co=(-co COMPRESS=DEFLATE -co ZLEVEL=1 -co PREDICTOR=2 -co NUM_THREADS=ALL_CPUS -co BIGTIFF=IF_SAFER)
  if [ "$bx" = "$side" ]; then co+=(-co BLOCKYSIZE="$by"); else co+=(-co TILED=YES -co BLOCKXSIZE="$bx" -co BLOCKYSIZE="$by"); fi
  local labels=(raw gtiff gtiff_no_overviews gdal_floor) i l f t0 t1 s exe
  [ -n "$against" ] && labels+=(against_raw against_gtiff)
  declare -A best_s best_mb
  for ((i = 0; i < ${repeat:-5}; i++)); do
    for l in "${labels[@]}"; do
      rm -f "$work/b"/r_* "$work"/c_*.tif
      sync
      if [ "$l" = gdal_floor ]; then
        t0=$(date +%s.%N)
        for f in "${plain[@]}"; do gdal_translate -q "${co[@]}" "$f" "$work/c_$(basename "$f")" & done
        wait
        t1=$(date +%s.%N)
        run_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
        run_mb=-
      else
        local o=(--format raw)
        exe=$talvex
        [ "$l" = gtiff ] && o=(--format gtiff)
        [ "$l" = against_gtiff ] && o=(--format gtiff)
        [ "${l#against_}" != "$l" ] && exe=$against/new_talvex
        [ "$l" = gtiff_no_overviews ] && o=(--format gtiff --overviews none)
        (cd "$work/b" && /usr/bin/time -v "$exe" "${args[@]}" "${o[@]}" --output r 2> "$work/time.txt") || { tail -3 "$work/time.txt"; exit 1; }
        time_figures "$work/time.txt"
      fi
      if [ -z "${best_s[$l]:-}" ] || awk -v a="$run_s" -v b="${best_s[$l]}" 'BEGIN { exit !(a < b) }'; then best_s[$l]=$run_s; fi
      if [ "$run_mb" != - ] && { [ -z "${best_mb[$l]:-}" ] || awk -v a="$run_mb" -v b="${best_mb[$l]}" 'BEGIN { exit !(a < b) }'; }; then best_mb[$l]=$run_mb; fi
    done
  done
  rm -f "$work/b"/r_* "$work"/c_*.tif "${plain[@]}"
  echo
  echo "== ${side}², moving window range 25, least of ${repeat:-5} interleaved; GDAL's blocks ${bx} x ${by} as the run's =="
  printf '  %-20s %8s %8s %9s %9s\n' run s MB "time/raw" "mem/raw"
  for l in "${labels[@]}"; do
    printf '  %-20s %8s %8s %9s %9s\n' "$l" "${best_s[$l]}" "${best_mb[$l]:--}" "$(ratio "${best_s[$l]}" "${best_s[raw]}")" \
      "$( [ -n "${best_mb[$l]:-}" ] && ratio "${best_mb[$l]}" "${best_mb[raw]}" || echo -)"
  done
  echo "  gtiff --overviews none against GDAL's floor: $(ratio "${best_s[gtiff_no_overviews]}" "${best_s[gdal_floor]}") x the time"
  if [ -n "$against" ]; then
    echo "  against $against: gtiff/raw $(ratio "${best_s[against_gtiff]}" "${best_s[against_raw]}") x the time," \
      "$(ratio "${best_mb[against_gtiff]}" "${best_mb[against_raw]}") x the memory; this build's gtiff" \
      "$(ratio "${best_s[gtiff]}" "${best_s[against_gtiff]}") x its time"
  fi
}
if [ "$levels" = yes ]; then repeat=${repeat:-3}; levels_tables; exit 0; fi
if [ "$floor" = yes ]; then floor_table; exit 0; fi

# run DIR RANGE OPTIONS... -> run_s (wall seconds), run_mb (peak resident MB)
run() {
  local dir=$1 range=$2
  shift 2
  sync
  (cd "$work/$dir" && /usr/bin/time -v "$talvex" density --network net.vrt --dem dem.vrt --range "$range" \
     --z-factor 0.1 --quiet --output r "$@" 2> time.txt) || { echo "  run failed: $*"; tail -3 "$work/$dir/time.txt"; exit 1; }
  time_figures "$work/$dir/time.txt"
  run_size=$(du -cm "$work/$dir"/r_talvex?.* | tail -1 | cut -f1)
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
# A wide basin (wider than gen_basin makes) of 3 lines: a channel along the middle line over
# a flat DEM. wide_basin DIR COLS
wide_basin() {
  mkdir -p "$work/$1"
  [ -f "$work/$1/net.raw" ] || { head -c "$2" /dev/zero; head -c "$2" /dev/zero | tr '\0' '\377'; head -c "$2" /dev/zero; } > "$work/$1/net.raw"
  [ -f "$work/$1/dem_m4.raw" ] || head -c $((3 * $2 * 4)) /dev/zero > "$work/$1/dem_m4.raw"
  raw_vrt net.raw Byte 1 "$2" 3 > "$work/$1/net.vrt"
  raw_vrt dem_m4.raw Int32 4 "$2" 3 > "$work/$1/dem.vrt"
}
wide_basin wide 2000000
layouts wide 1 "3 × 2,000,000, moving window range 1"

# GeoTIFF output (the default: compression, overviews) against raw, by the raster's shape:
# memory must follow the width in both.
against_raw() {  # DIR RANGE LABEL
  run "$1" "$2" --format raw; local s0=$run_s m0=$run_mb
  run "$1" "$2"; local s1=$run_s m1=$run_mb
  echo "$3: raw $s0 s, $m0 MB; gtiff $s1 s, $m1 MB: time $(ratio "$s1" "$s0"), memory $(ratio "$m1" "$m0")"
}
echo
echo "== GeoTIFF against raw, by shape =="
against_raw square 25 "${side}², range 25"
against_raw wide 1 "3 × 2,000,000, range 1"
rm -rf "$work/wide"
wide_basin wider 10000000
against_raw wider 1 "3 × 10,000,000, range 1"
rm -rf "$work/wider"
if [ "$huge" -gt 0 ]; then
  # One generation holds below 2^31 pixels: the basin is a 2 x 2 tiling of one half its side.
  mkdir -p "$work/huge"
  [ -f "$work/huge/net.raw" ] || "$gen" --rows $((huge / 2)) --cols $((huge / 2)) --repeat 2 --seed 1 --pixel 1 --out "$work/huge" > /dev/null
  raw_vrt net.raw Byte 1 "$huge" "$huge" > "$work/huge/net.vrt"
  raw_vrt dem_m4.raw Int32 4 "$huge" "$huge" > "$work/huge/dem.vrt"
  against_raw huge 25 "${huge}², range 25"
fi
