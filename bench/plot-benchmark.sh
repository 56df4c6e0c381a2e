#!/bin/sh
# Draws GiB/s against ring size from a tandry-bench CSV: the library with its
# own waiting for both chunk sizes, the reference ring, and the pipe and the
# two-copy bound as flat lines (each at its faster chunk size). Given the
# CSV of `tandry-bench goals` as well, it adds the `tandry` command's
# defaults on each set of cores of that run. Fields are found by the names
# in the CSV's header line. Needs gnuplot (Debian's gnuplot-nox).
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
# and doubled quotes (mawk has no FPAT); the header line names the fields,
# so that col["label"] is the number of the label's field.
# shellcheck disable=SC2016 # an awk program, not the shell's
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
}
{ n = csv($0, f) }
NR == 1 {
  for (i = 1; i <= n; i++) col[f[i]] = i
  next
}
function v(name) { return f[col[name]] }'

series() {  # kind chunk_bytes -> ring_MiB median min max
  awk -v k="$1" -v c="$2" "$split_csv"'
    v("kind") == k && v("chunk_bytes") == c && v("ok") == 1 {
      print v("ring_bytes") / 1048576, v("gibps_median"), v("gibps_min"),
        v("gibps_max") }' "$csv"
}
best() {  # kind label -> the faster of its chunk sizes
  awk -v k="$1" -v l="$2" "$split_csv"'
    v("kind") == k && v("label") == l && v("gibps_median") > b {
      b = v("gibps_median") }
    END { print b + 0 }' "$csv"
}
series tandry 65536 > "$work/tandry-64k"
series tandry 1048576 > "$work/tandry-1m"
series reference 1048576 > "$work/reference-1m"
series reference 65536 > "$work/reference-64k"
pipe=$(best transport pipe)
bound=$(best memory-bound "two-copy bound")

command_plots=""
if [ -n "$goals" ]; then
  awk -v r="$default_ring_mib" "$split_csv"'
    v("label") == "tandry, defaults" && v("ok") == 1 {
      # each set of cores a little to the right of the one before
      print r * (1 + 0.2 * m++), v("gibps_median"), v("gibps_min"),
        v("gibps_max"), (v("cores") == "" ? "any" : v("cores")) }' "$goals" \
    > "$work/defaults"
  sets=$(awk '{ printf "%s%s", (NR > 1 ? "; " : ""), $5 }' "$work/defaults")
  command_plots=", \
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
