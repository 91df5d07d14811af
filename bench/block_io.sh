# Sourced by the benchmark scripts: the plain block-I/O limit of a run, the scratch folder,
# the figures of /usr/bin/time -v and their ratios.
# block_io DIR PX [cold] -> io_s: seconds to read the network and the DEM of DIR and write
# what a raw moving-window run writes (four PX-byte images and the 256 x 256 joint image)
# in blocks of 1 MiB (dd bs=1M), the plain block-I/O floor a whole run is set against. With
# the page cache warm (the inputs read once first), or with `cold` after dropping it (see
# can_drop_caches), so that the inputs come from the disk.
block_io() {
  local dir=$1 px=$2 mode=${3:-warm} s t0 t1
  if [ "$mode" = cold ]; then drop_caches; else cat "$dir/net.raw" "$dir/dem_m4.raw" > /dev/null; fi
  sync
  t0=$(date +%s.%N)
  dd if="$dir/net.raw" of=/dev/null bs=1M status=none
  dd if="$dir/dem_m4.raw" of=/dev/null bs=1M status=none
  for s in 1 2 3 4; do dd if=/dev/zero of="$dir/io_$s.raw" bs=1M count="$px" iflag=count_bytes status=none; done
  dd if=/dev/zero of="$dir/io_5.raw" bs=1M count=65536 iflag=count_bytes status=none
  t1=$(date +%s.%N)
  rm -f "$dir"/io_*.raw
  io_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
}

# can_drop_caches: true when the page cache can be dropped here (root, and the kernel's
# drop_caches writable: not in every container), found by dropping it once.
can_drop_caches() { [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ] && sync && echo 3 2> /dev/null > /proc/sys/vm/drop_caches; }
# drop_caches: the page cache emptied (the dirty pages written first).
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }

# basin_vrts DIR ROWS COLS: a gen_basin basin of 1 m pixels in DIR (made once; $gen is
# gen_basin) and VRTs over its raw files for the command line: net.vrt (Byte), dem.vrt
# (Int32 decimetres: --z-factor 0.1).
basin_vrts() {
  [ -f "$1/net.raw" ] || "$gen" --rows "$2" --cols "$3" --seed 1 --pixel 1 --out "$1" > /dev/null
  raw_vrt net.raw Byte 1 "$3" "$2" > "$1/net.vrt"
  raw_vrt dem_m4.raw Int32 4 "$3" "$2" > "$1/dem.vrt"
}
# raw_vrt FILE TYPE BYTES COLS ROWS: a VRT over a raw raster of 1 m pixels in EPSG:32633.
raw_vrt() {
  cat <<XML
<VRTDataset rasterXSize="$4" rasterYSize="$5"><SRS>EPSG:32633</SRS>
<GeoTransform>500000, 1, 0, 4000000, 0, -1</GeoTransform>
<VRTRasterBand dataType="$2" band="1" subClass="VRTRawRasterBand"><SourceFilename relativeToVRT="1">$1</SourceFilename>
<ImageOffset>0</ImageOffset><PixelOffset>$3</PixelOffset><LineOffset>$(($3 * $4))</LineOffset><ByteOrder>LSB</ByteOrder>
</VRTRasterBand></VRTDataset>
XML
}

# bench_targets BUILD TARGET...: the targets (new_talvex in BUILD, the others in BUILD/bench)
# built as a Release configuration when one of them is missing; $top is the repository.
bench_targets() {
  local build=$1 t missing=no
  shift
  for t in "$@"; do
    if [ "$t" = new_talvex ]; then [ -x "$build/$t" ] || missing=yes; else [ -x "$build/bench/$t" ] || missing=yes; fi
  done
  [ "$missing" = yes ] || return 0
  echo "building $* in $build"
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
  cmake --build "$build" -j "$(nproc)" --target "$@" > /dev/null
}

# bench_scratch NAME: the scratch folder $work (the caller's --work folder, else a fresh
# /tmp/talvex-NAME-XXXXXX removed at the end), and the machine's line.
bench_scratch() {
  if [ -z "$work" ]; then
    work=$(mktemp -d "/tmp/talvex-$1-XXXXXX")
    trap 'rm -rf "$work"' EXIT
  fi
  mkdir -p "$work"
  echo "machine: $(nproc) cores ($(nproc --all) online), $(uname -m), load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# time_figures FILE -> run_s (wall seconds), run_mb (peak resident MB) from /usr/bin/time -v.
time_figures() {
  run_s=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$1")
  run_mb=$(awk -F': ' '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }' "$1")
}

# ratio A B: A / B with two decimals ("-" when B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
