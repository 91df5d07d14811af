#!/usr/bin/env bash
# Whole-run and kernel benchmarks of new_talvex, with the peers, in one run.
#
#   bench/run_bench.sh [BUILD_DIR] [options]     (BUILD_DIR: build-release, built when needed)
#     --sizes "2000 8000"   basin sides (gen_basin, seed 1, pixel 1 m)
#     --hws "5 25 50"       window ranges of the moving-window runs
#     --grass full|limit|skip
#                           GRASS r.neighbors: every size (full), only sizes up to 2000 and
#                           one raster at larger sizes (limit, default), or not at all
#     --no-scipy            skip scipy.ndimage.uniform_filter
#     --literal-rows N      centre lines of the literal strip (default 32; scaled up)
#     --work DIR            scratch folder (default: a fresh /tmp folder, removed at the end)
#
# For every basin it reports: whole runs of new_talvex (moving window raw at each hws,
# quadrants raw, river-length statistics raw, moving window BMP and ASCII at hws 25; ASCII
# only up to 2000²) with wall time and peak memory in bytes per pixel (/usr/bin/time -v);
# the literal reference (bench/kernel_bench: the plain loops on a strip of centre lines,
# scaled to the basin) against the fast kernels, and the streaming passes against both; the
# plain block-I/O limit (read the inputs,
# write the raw outputs); GRASS r.neighbors method=sum size=w nprocs=<cores> and scipy's
# uniform_filter (one thread, mode='constant') on the same four rasters (network share and
# the three lengths, float64). Ratios follow the seconds.
set -euo pipefail
. "$(dirname "$0")/block_io.sh"

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-release
case ${1:-} in --*|"") ;; *) build=$1; shift ;; esac
sizes="2000 8000"
hws_list="5 25 50"
grass_mode=limit
scipy=yes
strip=32
work=""
while [ $# -gt 0 ]; do
  case $1 in
    --sizes) sizes=$2; shift 2 ;;
    --hws) hws_list=$2; shift 2 ;;
    --grass) grass_mode=$2; shift 2 ;;
    --no-scipy) scipy=no; shift ;;
    --literal-rows) strip=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "unknown option $1"; exit 2 ;;
  esac
done
talvex=$build/new_talvex
gen=$build/bench/gen_basin
kb=$build/bench/kernel_bench
bench_targets "$build" new_talvex gen_basin kernel_bench
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/talvex-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"
cores=$(nproc)

apt_install() {
  [ "$(id -u)" = 0 ] || { echo "  (not root: cannot install $*)"; return 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" > "$work/apt.log" 2>&1 ||
    { apt-get update -q > /dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$@" > "$work/apt.log" 2>&1; }
}
if [ "$grass_mode" != skip ] && ! command -v grass > /dev/null; then apt_install grass-core || grass_mode=skip; fi
if [ "$scipy" = yes ] && ! /usr/bin/python3 -c 'import scipy' 2> /dev/null; then apt_install python3-scipy || scipy=no; fi

echo "machine: $cores cores ($(nproc --all) online), $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "threads: new_talvex uses $cores (TALVEX_THREADS overrides), GRASS nprocs=$cores, scipy 1"

# whole_run NAME ANSWERS -> sets run_s and run_bpp
whole_run() {
  local dir=$1 answers=$2 px=$3
  printf '%s\nx\nx\nx\nx\n' "$answers" > "$work/answers.txt"
  sync
  TALVEX_ROOT=$work /usr/bin/time -v "$talvex" < "$work/answers.txt" > "$work/console.txt" 2> "$work/time.txt" || true
  run_s=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$work/time.txt")
  local kb_peak
  kb_peak=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  run_bpp=$(awk -v k="$kb_peak" -v p="$px" 'BEGIN { printf "%.1f", k * 1024 / p }')
  rm -f "$work/$dir"/r_* 2> /dev/null || true
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }

for n in $sizes; do
  dir=b$n
  px=$((n * n))
  echo
  echo "== basin ${n} x ${n} ($px pixels) =="
  [ -f "$work/$dir/net.raw" ] || "$gen" --rows "$n" --cols "$n" --seed 1 --pixel 1 --out "$work/$dir" | sed 's/^/  /'
  base="$dir net 0 dem 0 1 1 r_run"

  block_io "$work/$dir" "$px"
  echo "  plain block I/O (read inputs, write raw outputs): ${io_s} s"

  printf '  %-34s %8s %8s %10s\n' "whole run" "seconds" "B/pixel" "x block I/O"
  declare -A mw_s=()
  for h in $hws_list; do
    whole_run "$dir" "$base 0 255 1 1 1 1 $h 1 1" "$px"
    mw_s[$h]=$run_s
    printf '  %-34s %8s %8s %10s\n' "moving window raw hws $h" "$run_s" "$run_bpp" "$(ratio "$run_s" "$io_s")"
  done
  whole_run "$dir" "$base 0 255 1 1 0 1 25 1 1" "$px"
  printf '  %-34s %8s %8s\n' "quadrants raw hws 25" "$run_s" "$run_bpp"
  whole_run "$dir" "$base 0 255 0 25 1" "$px"
  printf '  %-34s %8s %8s\n' "river length raw hws 25" "$run_s" "$run_bpp"
  whole_run "$dir" "$base 1 255 1 1 1 1 25 1 1" "$px"
  printf '  %-34s %8s %8s\n' "moving window BMP hws 25" "$run_s" "$run_bpp"
  if [ "$n" -le 2000 ]; then
    whole_run "$dir" "$base 2 255 1 1 1 25 1 1 0 0" "$px"
    printf '  %-34s %8s %8s\n' "moving window ASCII hws 25" "$run_s" "$run_bpp"
  fi
  first=$(echo $hws_list | awk '{ print $1 }')
  last=$(echo $hws_list | awk '{ print $NF }')
  echo "  time(hws $last) / time(hws $first): $(ratio "${mw_s[$last]}" "${mw_s[$first]}")"

  echo "  kernels against the literal loops (literal: $strip centre lines, scaled):"
  declare -A fast1=()
  for h in $hws_list; do
    line=$("$kb" "$work/$dir" mw "$h" "$strip")
    echo "    $line"
    line1=$(TALVEX_THREADS=1 "$kb" "$work/$dir" mw "$h" 0)
    fast1[$h]=$(echo "$line1" | sed 's/.*fast_s=\([0-9.]*\).*/\1/')
    echo "    one thread: fast_s=${fast1[$h]}"
  done
  echo "    $("$kb" "$work/$dir" river 25 "$strip")"
  echo "    $("$kb" "$work/$dir" quad 25 1)"

  # The streaming passes (dendis_kernels.h) on distance bands made beforehand, against the
  # whole-raster kernels and the literal strip: on two cores (taskset) and on all of them.
  echo "  streaming passes against the whole-raster kernels (literal: $strip centre lines, scaled):"
  two_cores=""
  [ "$cores" -ge 4 ] && two_cores="taskset -c 2,3"
  for p in mw quad mw-ascii; do
    for h in $hws_list; do
      [ "$p" != mw ] && [ "$h" != 25 ] && continue
      [ "$p" = mw-ascii ] && [ "$n" -gt 2000 ] && continue
      rows=$strip
      [ "$p" = quad ] && rows=1
      echo "    2 cores:   $(TALVEX_THREADS=2 $two_cores "$kb" "$work/$dir" "stream-$p" "$h" "$rows")"
      echo "    all cores: $("$kb" "$work/$dir" "stream-$p" "$h" "$rows")"
    done
  done

  if [ "$scipy" = yes ] || [ "$grass_mode" != skip ]; then
    "$kb" "$work/$dir" dump "$work/$dir"
  fi
  if [ "$scipy" = yes ]; then
    for h in $hws_list; do
      w=$((2 * h + 1))
      sp=$(OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 /usr/bin/python3 - "$work/$dir" "$n" "$w" << 'EOF'
import sys, time
import numpy as np
from scipy import ndimage
d, n, w = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
arrays = [np.fromfile(f"{d}/{name}.f64", dtype=np.float64).reshape(n, n) for name in ("net01", "d2", "d3", "dx")]
t = time.perf_counter()
for a in arrays:
    ndimage.uniform_filter(a, size=w, mode="constant")
print(f"{time.perf_counter() - t:.3f}")
EOF
)
      echo "  scipy uniform_filter, 4 rasters, w=$w, 1 thread: ${sp} s; ours one thread ${fast1[$h]} s (scipy/ours $(ratio "$sp" "${fast1[$h]}"))"
    done
  fi
  if [ "$grass_mode" != skip ]; then
    rasters="net01 d2 d3 dx"
    note=""
    if [ "$grass_mode" = limit ] && [ "$n" -gt 2000 ]; then rasters="d2"; note=" (one raster timed, x4)"; fi
    for h in $hws_list; do
      w=$((2 * h + 1))
      cat > "$work/grass.sh" << EOF
set -e
g.region rows=$n cols=$n n=$n s=0 e=$n w=0 > /dev/null
t=0
for r in $rasters; do
  r.in.bin -d input=$work/$dir/\$r.f64 output=\$r rows=$n cols=$n north=$n south=0 east=$n west=0 bytes=8 --o --q
  a=\$(date +%s.%N)
  r.neighbors input=\$r output=\${r}_sum method=sum size=$w nprocs=$cores --o --q
  b=\$(date +%s.%N)
  t=\$(awk -v t=\$t -v a=\$a -v b=\$b 'BEGIN { print t + b - a }')
done
echo \$t
EOF
      gs=$(grass --tmp-location XY --exec bash "$work/grass.sh" 2> "$work/grass.log" | tail -1) || gs=""
      [ -n "$gs" ] || { echo "  GRASS failed (see $work/grass.log)"; continue; }
      [ "$rasters" = d2 ] && gs=$(awk -v g="$gs" 'BEGIN { printf "%.3f", g * 4 }')
      echo "  GRASS r.neighbors sum, 4 rasters, w=$w, nprocs=$cores: ${gs} s$note; ours whole run ${mw_s[$h]} s (GRASS/ours $(ratio "$gs" "${mw_s[$h]}"))"
    done
  fi
  rm -f "$work/$dir"/*.f64
done
