#!/bin/sh
# Draws GiB/s against ring size from a tandry-bench CSV: the library with its
# own waiting for both chunk sizes, the reference ring, and the pipe, socket
# pair, message queue and two-copy bound as flat lines (each at its faster
# chunk size). Needs gnuplot (Debian's gnuplot-nox).
#
# usage: bench/plot-benchmark.sh benchmark.csv benchmark.png
set -eu
csv=${1:?usage: plot-benchmark.sh CSV PNG}
png=${2:?usage: plot-benchmark.sh CSV PNG}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# section,label,ring_bytes,chunk_bytes,...,gibps_median($8),min($9),max($10)
series() {  # section chunk_bytes -> ring_MiB median min max
  awk -F, -v s="$1" -v c="$2" \
    '$1 == s && $4 == c && $7 == 1 { print $3 / 1048576, $8, $9, $10 }' "$csv"
}
best() {  # section label -> the faster of its chunk sizes
  awk -F, -v s="$1" -v l="$2" \
    '$1 == s && $2 == l && $8 > b { b = $8 } END { print b + 0 }' "$csv"
}
series tandry 65536 > "$work/tandry-64k"
series tandry 1048576 > "$work/tandry-1m"
series reference 1048576 > "$work/reference-1m"
series reference 65536 > "$work/reference-64k"
pipe=$(best transport pipe)
socket=$(best transport socket)
queue=$(best transport queue)
bound=$(best memory-bound "two-copy bound")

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
set key bottom right box opaque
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
     "$work/tandry-64k" using 1:2 title "tandry, 64 KiB chunks" \
       with lines lw 2 lc rgb "#2ca02c", \
     "$work/tandry-1m" using 1:2:3:4 notitle \
       with yerrorbars pt 5 lc rgb "#1f77b4", \
     "$work/tandry-1m" using 1:2 title "tandry, 1 MiB chunks" \
       with lines lw 2 lc rgb "#1f77b4"
PLOT
