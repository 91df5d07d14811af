#!/usr/bin/env bash
# Grid read/write speed, ours against GDAL on the same 4000 x 4000 real grid, in one run.
#   bench/io_bench.sh BUILD_DIR [N]
# Ours: bench/io_bench (built by CMake, or compiled here against BUILD_DIR's libraries).
# GDAL: gdal_translate reading the grid (ASCII -> GeoTIFF: the text parse dominates) and
# writing it (GeoTIFF -> ASCII), both Float64. MB are 10^6 bytes of the ASCII file.
set -euo pipefail
build=${1:?usage: io_bench.sh BUILD_DIR [N]}
n=${2:-4000}
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
work=$(mktemp -d /tmp/talvex-io-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

bench=$build/bench/io_bench
if [ ! -x "$bench" ]; then
  bench=$work/io_bench
  g++ -std=c++17 -O2 -ffp-contract=off -I"$src" "$here/io_bench.cpp" \
      "$build/libtalvex_core.a" "$build/libtalvex_lib.a" -o "$bench"
fi
gt=/usr/bin/gdal_translate
[ -x "$gt" ] || { echo "gdal_translate missing (tools/install-deps)"; exit 1; }

echo "machine: $(nproc) cores, $(uname -m), $("$gt" --version)"
"$bench" "$work" "$n"
asc=$work/io/dem.asc
mb=$(stat -c %s "$asc" | awk '{printf "%.1f", $1/1e6}')

now() { date +%s.%N; }
cat "$asc" > /dev/null  # same page-cache state as ours
t0=$(now)
"$gt" -q -ot Float64 -of GTiff "$asc" "$work/dem.tif"
t1=$(now)
"$gt" -q -of AAIGrid "$work/dem.tif" "$work/gdal.asc"
t2=$(now)
awk -v mb="$mb" -v a="$t0" -v b="$t1" -v c="$t2" 'BEGIN {
  printf "gdal read  %.2f s %.1f MB/s\n", b - a, mb / (b - a);
  printf "gdal write %.2f s %.1f MB/s\n", c - b, mb / (c - b);
}'
echo "gdal's ASCII file: $(stat -c %s "$work/gdal.asc" | awk '{printf "%.1f", $1/1e6}') MB"
