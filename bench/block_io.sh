# Sourced by the benchmark scripts.
# block_io DIR PX -> io_s: seconds to read the network and the DEM of DIR and write what a
# raw moving-window run writes (four PX-byte images and the 256 x 256 joint image), the
# plain block-I/O limit a whole run is set against.
block_io() {
  local dir=$1 px=$2 s t0 t1
  sync
  t0=$(date +%s.%N)
  cat "$dir/net.raw" "$dir/dem_m4.raw" > /dev/null
  for s in 1 2 3 4; do head -c "$px" /dev/zero > "$dir/io_$s.raw"; done
  head -c 65536 /dev/zero > "$dir/io_5.raw"
  t1=$(date +%s.%N)
  rm -f "$dir"/io_*.raw
  io_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
}
