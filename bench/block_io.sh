# Sourced by the benchmark scripts: the plain block-I/O limit of a run, the scratch folder,
# the figures of /usr/bin/time -v and their ratios.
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
