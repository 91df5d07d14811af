#!/usr/bin/env bash
# Memory and speed of whole runs as the basin grows: the figures of the line-streaming
# pipeline, measured in one run.
#
#   bench/stream_bench.sh [BUILD_DIR] [--quick] [--huge N] [--work DIR]
#     --quick      2000-column figures only (no 8000² basin)
#     --huge N     also an N x N basin (e.g. 48000: gen_basin makes an (N/2)² basin and
#                  writes it 2 x 2 times; it takes long and about 5 bytes a pixel of disk),
#                  every treatment once, raw output
#     --work DIR   scratch folder (default: a fresh /tmp folder, removed at the end)
#
# Every run is one whole new_talvex run from answers; wall time and peak resident memory
# come from /usr/bin/time -v. Figures printed:
#   - peak memory of a 2000-column basin at 16000 lines against 2000 lines, for every
#     treatment and output type (the ratio shows whether memory follows the lines);
#   - 8000²: moving-window runs at ranges 5, 25, 50 against the plain block-I/O floor of
#     the same inputs and outputs (dd bs=1M, warm page cache; and after dropping it, run and
#     floor both, where root may), with their peak memory; river-length statistics against
#     the moving window (range 25); the speed-up at 1, 2, 4, 8 and 15 threads and on 2 cores
#     (taskset); the command line's GeoTIFF output against raw (time and memory);
#   - a dense network (grey tone 0: every pixel off the channels counts), 2000², river
#     length at range 200 against range 25;
#   - peak memory of 1e8 x 1 against 1 x 1e8 (moving window, range 1).
set -euo pipefail
. "$(dirname "$0")/block_io.sh"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
quick=no
huge=0
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=yes; shift ;;
    --huge) huge=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
talvex=$build/new_talvex
gen=$build/bench/gen_basin
bench_targets "$build" new_talvex gen_basin
bench_scratch stream

# run DIR ANSWERS [PREFIX...] -> run_s (wall seconds), run_mb (peak resident MB)
run() {
  local dir=$1 answers=$2
  shift 2
  printf '%s\nx\nx\nx\nx\n' "$answers" > "$work/answers.txt"
  sync
  TALVEX_ROOT=$work "$@" /usr/bin/time -v "$talvex" < "$work/answers.txt" > "$work/console.txt" 2> "$work/time.txt" || true
  if ! grep -q "Exit status: 0" "$work/time.txt"; then
    echo "  run failed: $answers"; tail -3 "$work/console.txt"; exit 1
  fi
  time_figures "$work/time.txt"
  rm -f "$work/$dir"/r_* 2> /dev/null || true
}
drop_then() { drop_caches; "$@"; }  # a run's command prefix: the page cache dropped first
basin() {  # basin DIR ROWS COLS
  [ -f "$work/$1/net.raw" ] || "$gen" --rows "$2" --cols "$3" --seed 1 --pixel 1 --out "$work/$1" > /dev/null
}
# Answers: folder, network (raw), DEM (raw, 32-bit, decimetres), generic name, then by case.
head_of() { echo "$1 net 0 dem 0 1 1 r_run"; }
mw() { echo "$1 255 1 1 1 1 $2 1 1"; }             # output type, moving window, range
mw_norm() { echo "$1 255 1 1 1 0 $2 1 1"; }        # the same with normalised images
quad() { echo "$1 255 1 1 0 1 $2 1 1"; }
river() { echo "$1 255 0 $2 1"; }
ascii_mw() { echo "2 255 1 1 1 $1 1 1 0 0"; }      # ASCII output asks the corner
ascii_quad() { echo "2 255 1 1 0 $1 1 1 0 0"; }
ascii_river() { echo "2 255 0 $1 1 0 0"; }

echo
echo "== memory against the lines: 2000 columns, 16000 lines / 2000 lines =="
basin tall 16000 2000
basin square 2000 2000
printf '  %-36s %10s %10s %8s\n' "run" "2000² MB" "16000 MB" "ratio"
cases=("moving window raw r25|$(mw 0 25)" "moving window raw r25 normalised|$(mw_norm 0 25)"
       "moving window BMP r25 normalised|$(mw_norm 1 25)" "moving window ASCII r25|$(ascii_mw 25)"
       "quadrants raw r25|$(quad 0 25)" "quadrants BMP r25|$(quad 1 25)" "quadrants ASCII r25|$(ascii_quad 25)"
       "river length raw r25|$(river 0 25)" "river length BMP r25|$(river 1 25)"
       "river length ASCII r25|$(ascii_river 25)")
worst=0
for c in "${cases[@]}"; do
  name=${c%%|*}
  tail=${c#*|}
  run square "$(head_of square) $tail"
  small=$run_mb
  run tall "$(head_of tall) $tail"
  r=$(ratio "$run_mb" "$small")
  worst=$(awk -v a="$worst" -v b="$r" 'BEGIN { print (b > a ? b : a) }')
  printf '  %-36s %10s %10s %8s\n' "$name" "$small" "$run_mb" "$r"
done
echo "  worst ratio: $worst"

echo
echo "== dense network (grey tone 0: every pixel off the channels), 2000², river length =="
dense=()
for h in 25 200; do
  run square "$(head_of square) 0 0 0 $h 1"
  dense+=("$run_s")
  echo "  range $h: $run_s s, $run_mb MB"
done
echo "  range 200 / range 25: $(ratio "${dense[1]}" "${dense[0]}")"

echo
echo "== 1e8 x 1 against 1 x 1e8, moving window range 1, raw =="
for shape in "100000000 1" "1 100000000"; do
  set -- $shape
  d=line_$1x$2
  if [ ! -f "$work/$d/net.raw" ]; then
    mkdir -p "$work/$d"
    head -c 100000000 /dev/zero > "$work/$d/net.raw"
    head -c 400000000 /dev/zero > "$work/$d/dem_m4.raw"
    printf '%s\n%s\n1\n0\n255\n1.000000\n' "$1" "$2" > "$work/$d/net.txt"
    printf '%s\n%s\n4\n0\n0\n1\n' "$1" "$2" > "$work/$d/dem_m4.txt"
  fi
  run "$d" "$(head_of "$d") $(mw 0 1)"
  echo "  $1 x $2: $run_s s, $run_mb MB"
  eval "mem_$1=$run_mb"
done
echo "  1e8 x 1 / 1 x 1e8: $(ratio "$mem_100000000" "$mem_1")"
rm -rf "$work"/line_*

if [ "$quick" = no ]; then
  echo
  echo "== 8000² =="
  basin big 8000 8000
  px=64000000
  block_io "$work/big" "$px"
  floor=$io_s
  echo "  plain block I/O floor, dd bs=1M (read both inputs, write the four series), warm cache: $io_s s"
  if can_drop_caches; then
    block_io "$work/big" "$px" cold
    cold_floor=$io_s
    run big "$(head_of big) $(mw 0 25)" drop_then
    echo "  the same after dropping the page cache: $cold_floor s; moving window raw range 25 from a dropped cache: $run_s s ($(ratio "$run_s" "$cold_floor") x)"
  else
    echo "  (the page cache cannot be dropped here: no cold figures)"
  fi
  declare -A t=()
  for h in 5 25 50; do
    run big "$(head_of big) $(mw 0 $h)"
    t[$h]=$run_s
    echo "  moving window raw range $h: $run_s s ($(ratio "$run_s" "$floor") x the floor), $run_mb MB"
  done
  echo "  range 50 / range 5: $(ratio "${t[50]}" "${t[5]}")"
  run big "$(head_of big) $(river 0 25)"
  echo "  river length raw range 25: $run_s s, $run_mb MB; river length / moving window: $(ratio "$run_s" "${t[25]}")"
  run big "$(head_of big) $(quad 0 25)"
  echo "  quadrants raw range 25: $run_s s, $run_mb MB"
  echo "  speed-up, moving window raw range 25 (TALVEX_THREADS=N):"
  declare -A th=()
  for n in 1 2 4 8 15; do
    run big "$(head_of big) $(mw 0 25)" env TALVEX_THREADS=$n
    th[$n]=$run_s
    echo "    $n threads: $run_s s, $(ratio "${th[1]}" "$run_s") x one thread"
  done
  cpus=0,1
  run big "$(head_of big) $(mw 0 25)" taskset -c "$cpus"
  echo "  moving window raw range 25 on 2 cores (taskset -c $cpus): $run_s s, $(ratio "${th[1]}" "$run_s") x one thread"
  # The command line on the same bytes: GeoTIFF (the default compression) against raw.
  basin_vrts "$work/big" 8000 8000
  for f in raw gtiff; do
    sync
    (cd "$work/big" && /usr/bin/time -v "$talvex" density --network net.vrt --dem dem.vrt --range 25 --z-factor 0.1 \
       --quiet --format $f --output c_$f 2> "$work/time.txt") || { echo "  run failed: --format $f"; tail -3 "$work/time.txt"; exit 1; }
    time_figures "$work/time.txt"
    eval "cli_s_$f=$run_s cli_mb_$f=$run_mb"
    rm -f "$work/big"/c_*
  done
  echo "  command line, moving window range 25: gtiff $cli_s_gtiff s, $cli_mb_gtiff MB against raw $cli_s_raw s, $cli_mb_raw MB: $(ratio "$cli_s_gtiff" "$cli_s_raw") x the time, $(ratio "$cli_mb_gtiff" "$cli_mb_raw") x the memory"
  rm -rf "$work/big"
fi

if [ "$huge" -gt 0 ]; then
  echo
  echo "== ${huge}² =="
  t0=$(date +%s)
  # One generation holds below 2^31 pixels: the basin is a 2 x 2 tiling of one half its side.
  half=$((huge / 2))
  [ -f "$work/huge/net.raw" ] || "$gen" --rows "$half" --cols "$half" --repeat 2 --seed 1 --pixel 1 --out "$work/huge" > /dev/null
  echo "  basin generated in $(( $(date +%s) - t0 )) s"
  for c in "quadrants raw r25|$(quad 0 25)" "moving window raw r25|$(mw 0 25)" "river length raw r25|$(river 0 25)"; do
    run huge "$(head_of huge) ${c#*|}"
    echo "  ${c%%|*}: $run_s s, $run_mb MB"
  done
fi
