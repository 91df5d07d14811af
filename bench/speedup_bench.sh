#!/usr/bin/env bash
# How whole runs use the cores: the speed-up curve of one moving-window run, on two cores,
# against a large-block I/O floor, and the other treatments against it; optionally against
# another build (before / after a change), runs interleaved so that both see the same machine.
#
#   bench/speedup_bench.sh [BUILD_DIR] [--against BUILD_DIR] [--size N] [--reps K] [--work DIR]
#     --against B  also time the new_talvex of build B, each run next to this build's
#     --size N     an N x N basin from bench/gen_basin (default 8000)
#     --reps K     runs of each figure (default 5); min and median are printed
#     --work DIR   scratch folder (default: a fresh /tmp folder, removed at the end)
#
# Figures (dialogue runs from answers, raw output, range 25, 1 m pixels, 32-bit DEM):
#   - moving window at 1, 2, 4, 8 threads and every processor, and the speed-up against one;
#   - the same on two cores (taskset -c 0,1, two threads);
#   - the floor: dd bs=1M reading both inputs and writing the four series and the joint
#     image (warm page cache), and the moving window at every processor against it;
#   - river-length statistics and quadrants against the moving window.
set -euo pipefail
. "$(dirname "$0")/block_io.sh"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
against=""
size=8000
reps=5
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --against) against=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    --reps) reps=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
gen=$build/bench/gen_basin
bench_targets "$build" new_talvex gen_basin
builds=("$build")
[ -n "$against" ] && builds+=("$against")
bench_scratch speedup
all=$(nproc)

[ -f "$work/big/net.raw" ] || "$gen" --rows "$size" --cols "$size" --seed 1 --pixel 1 --out "$work/big" > /dev/null
head_of="big net 0 dem 0 1 1 r_run"
moving="0 255 1 1 1 1 25 1 1"
quadrants="0 255 1 1 0 1 25 1 1"
river="0 255 0 25 1"

# one BUILD THREADS TAIL [LAUNCHER...] -> appends the wall seconds of one run to $times
one() {
  local b=$1 t=$2 tail=$3
  shift 3
  printf '%s %s\nx\nx\nx\nx\n' "$head_of" "$tail" > "$work/answers.txt"
  local t0 t1
  t0=$(date +%s%N)
  TALVEX_ROOT=$work TALVEX_THREADS=$t "$@" /usr/bin/time -v "$b/new_talvex" < "$work/answers.txt" > /dev/null 2> "$work/time.txt" || true
  t1=$(date +%s%N)
  grep -q "Exit status: 0" "$work/time.txt" || { echo "  run failed: $tail"; exit 1; }
  # Wall seconds to the millisecond (time's own figure has hundredths: 5 % of a 0.2 s run).
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", (b - a) / 1e9 }' >> "$work/times_$(echo "$b" | md5sum | cut -c1-8)"
  rm -f "$work/big"/r_run*
}
# figure THREADS TAIL [LAUNCHER...] -> min[b], med[b] for every build, runs interleaved
declare -A min med
figure() {
  local t=$1 tail=$2 b k
  shift 2
  for b in "${builds[@]}"; do rm -f "$work/times_$(echo "$b" | md5sum | cut -c1-8)"; done
  for k in $(seq "$reps"); do
    for b in "${builds[@]}"; do one "$b" "$t" "$tail" "$@"; done
  done
  for b in "${builds[@]}"; do
    local f=$work/times_$(echo "$b" | md5sum | cut -c1-8)
    min[$b]=$(sort -n "$f" | head -1)
    med[$b]=$(sort -n "$f" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
  done
}
show() {  # show NAME
  local line b
  line=$(printf '  %-34s' "$1")
  for b in "${builds[@]}"; do line="$line $(printf '%-18s' "${min[$b]} / ${med[$b]} s")"; done
  echo "$line"
}

echo "${size}², range 25, raw output; min / median of $reps runs; builds: ${builds[*]}"
declare -A one_thread every
for t in 1 2 4 8 "$all"; do
  figure "$t" "$moving"
  show "moving window, $t threads"
  for b in "${builds[@]}"; do
    [ "$t" = 1 ] && one_thread[$b]=${min[$b]}
    echo "    speed-up against 1 thread ($b): $(ratio "${one_thread[$b]}" "${min[$b]}")"
    every[$b]=${min[$b]}
  done
done
figure 2 "$moving" taskset -c 0,1
show "moving window, 2 cores (taskset)"

# The floor: the bytes of the run in 1 MB blocks.
px=$((size * size))
dd_floor() {
  local s t0 t1
  sync
  t0=$(date +%s.%N)
  dd if="$work/big/net.raw" of=/dev/null bs=1M status=none
  dd if="$work/big/dem_m4.raw" of=/dev/null bs=1M status=none
  for s in 1 2 3 4; do dd if=/dev/zero of="$work/big/io_$s.raw" bs=1M count="$px" iflag=count_bytes status=none; done
  dd if=/dev/zero of="$work/big/io_5.raw" bs=65536 count=1 status=none
  t1=$(date +%s.%N)
  rm -f "$work/big"/io_*.raw
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }'
}
floor=$(for k in $(seq "$reps"); do dd_floor; echo; done | sort -n | head -1)
echo "  dd bs=1M floor (read both inputs, write the series): $floor s"
for b in "${builds[@]}"; do echo "    moving window at $all threads / floor ($b): $(ratio "${every[$b]}" "$floor")"; done

figure "$all" "$river"
show "river length, $all threads"
for b in "${builds[@]}"; do echo "    river length / moving window ($b): $(ratio "${min[$b]}" "${every[$b]}")"; done
figure "$all" "$quadrants"
show "quadrants, $all threads"
for b in "${builds[@]}"; do echo "    quadrants / moving window ($b): $(ratio "${min[$b]}" "${every[$b]}")"; done
