#!/bin/sh
# Draws GiB/s against ring size from a tandry-bench CSV: the library with its
# own waiting for both chunk sizes, the reference ring, and the pipe, socket
# pair, message queue and two-copy bound as flat lines (each at its faster
# chunk size). Given the CSV of `tandry-bench goals` as well, it adds the
# `tandry` command: its defaults (the polling loop, on each set of cores of
# that run) and its polling loop with 1 MiB chunks across the ring sizes.
# Needs gnuplot (Debian's gnuplot-nox).
#
# usage: bench/plot-benchmark.sh benchmark.csv benchmark.png [goals.csv]
set -eu
csv=${1:?usage: plot-benchmark.sh CSV PNG [GOALS-CSV]}
png=${2:?usage: plot-benchmark.sh CSV PNG [GOALS-CSV]}
goals=${3:-}
# The command's default ring (tools/tandry/defaults.h), where its defaults
# are drawn; the points of several sets of cores sit side by side from there.
defaults_h="$(dirname "$0")/../tools/tandry/defaults.h"
default_ring_mib=$(sed -n \
  's/^constexpr std::int64_t kDefaultRingBytes = \([0-9]*\) \* 1024 \* 1024;/\1/p' \
  "$defaults_h")
default_ring_mib=${default_ring_mib:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits a CSV line into f[1..n], a field in double quotes holding commas
# and doubled quotes (mawk has no FPAT).
split_csv='
function csv(line, f,   n, i, c, q, field) {
  n = 0; field = ""; q = 0
  for (i = 1; i <= length(line); i++) {
    c = substr(line, i, 1)
    if (q) {
      if (c != "\"") field = field c
      else if (substr(line, i + 1, 1) == "\"") { field = field c; i++ }
      else q = 0
    } else if (c == "\"") q = 1
    else if (c == ",") { f[++n] = field; field = "" }
    else field = field c
  }
  f[++n] = field
  return n
}'

# section,label,ring_bytes,chunk_bytes,...,gibps_median(8),min(9),max(10)
series() {  # section chunk_bytes -> ring_MiB median min max
  awk -v s="$1" -v c="$2" "$split_csv"'
    { csv($0, f) }
    f[1] == s && f[4] == c && f[7] == 1 { print f[3] / 1048576, f[8], f[9], f[10] }' "$csv"
}
best() {  # section label -> the faster of its chunk sizes
  awk -v s="$1" -v l="$2" "$split_csv"'
    { csv($0, f) }
    f[1] == s && f[2] == l && f[8] > b { b = f[8] } END { print b + 0 }' "$csv"
}
series tandry 65536 > "$work/tandry-64k"
series tandry 1048576 > "$work/tandry-1m"
series reference 1048576 > "$work/reference-1m"
series reference 65536 > "$work/reference-64k"
pipe=$(best transport pipe)
socket=$(best transport socket)
queue=$(best transport queue)
bound=$(best memory-bound "two-copy bound")

# cores,label,kind,ring_bytes,chunk_bytes,mode,runs,ok,gibps_median(9),...
command_plots=""
if [ -n "$goals" ]; then
  awk -v r="$default_ring_mib" "$split_csv"'
    { csv($0, f) }
    f[2] == "tandry, defaults" && f[8] == 1 {
      # each set of cores a little to the right of the one before
      print r * (1 + 0.2 * n++), f[9], f[10], f[11], f[1] }' "$goals" \
    > "$work/defaults"
  awk "$split_csv"'
    { csv($0, f) }
    NR == 2 { first = f[1] }
    f[1] == first && f[2] == "tandry" && f[6] == "poll" && f[5] == 1048576 &&
      f[8] == 1 { print f[4] / 1048576, f[9], f[10], f[11] }' "$goals" \
    > "$work/poll-1m"
  cores=$(awk "$split_csv"' { csv($0, f) } NR == 2 { print f[1] }' "$goals")
  sets=$(awk '{ printf "%s%s", (NR > 1 ? "; " : ""), $5 }' "$work/defaults")
  # A run without the sweep (--no-sweep) has no polling loop across rings.
  sweep_plot=""
  if [ -s "$work/poll-1m" ]; then
    sweep_plot=", \
     \"$work/poll-1m\" using 1:2 title \"tandry command, polling loop, 1 MiB chunks (cores $cores)\" \
       with linespoints lw 2 dt 4 pt 9 ps 1.5 lc rgb \"#e377c2\""
  fi
  command_plots="$sweep_plot, \
     \"$work/defaults\" using 1:2:3:4 notitle with yerrorbars pt 13 ps 2 lc rgb \"#bcbd22\", \
     \"$work/defaults\" using 1:2 title \"tandry command, its defaults (left to right: cores $sets)\" \
       with points pt 13 ps 2 lc rgb \"#bcbd22\""
fi

gnuplot <<PLOT
set terminal pngcairo size 1000,620 font "sans,11"
set output "$png"
set title "Throughput of one stream between two processes"
set xlabel "ring size (MiB)"
set ylabel "GiB/s (median of the runs, bars: min to max)"
set logscale xy 2
set xrange [0.7:370]
set yrange [0.03:16]
set xtics ("1" 1, "4" 4, "16" 16, "64" 64, "256" 256)
set ytics ("1/32" 0.03125, "1/16" 0.0625, "1/8" 0.125, "1/4" 0.25, \
           "1/2" 0.5, "1" 1, "2" 2, "4" 4, "8" 8, "16" 16)
set grid
set key bottom right box opaque font ",9"
plot $bound title sprintf("two-copy memory bound %.2f", $bound) \
       with lines lw 2 dt 2 lc rgb "black", \
     $pipe title sprintf("pipe enlarged to 1 MiB %.2f", $pipe) \
       with lines lw 2 lc rgb "#d62728", \
     $socket title sprintf("socket pair %.2f", $socket) \
       with lines lw 2 lc rgb "#ff7f0e", \
     $queue title sprintf("message queue %.2f", $queue) \
       with lines lw 2 lc rgb "#9467bd", \
     "$work/reference-1m" using 1:2 title "reference ring, 1 MiB chunks" \
       with linespoints lw 1 dt 3 pt 6 ps 1.5 lc rgb "#7f7f7f", \
     "$work/reference-64k" using 1:2 title "reference ring, 64 KiB chunks" \
       with linespoints lw 1 dt 3 pt 4 ps 1.5 lc rgb "#7f7f7f", \
     "$work/tandry-64k" using 1:2:3:4 notitle \
       with yerrorbars pt 7 lc rgb "#2ca02c", \
     "$work/tandry-64k" using 1:2 title "library's waiting calls, 64 KiB chunks" \
       with lines lw 2 lc rgb "#2ca02c", \
     "$work/tandry-1m" using 1:2:3:4 notitle \
       with yerrorbars pt 5 lc rgb "#1f77b4", \
     "$work/tandry-1m" using 1:2 title "library's waiting calls, 1 MiB chunks" \
       with lines lw 2 lc rgb "#1f77b4"$command_plots
PLOT
