# gnuplot -e "bars='...'; lines='...'; outfile='...'" bench/plot.gp
# Left: each command's time at 10^7 lines as a multiple of the read loop.
# Right: throughput against list size.
set terminal pngcairo size 1200,560 font ",10"
set output outfile
set multiplot layout 1,2 title "keblo against its peers on lists of short lines (page cache)" font ",12"

keblo = "#1f4e9c"; others = "#9a9a9a"; base = "#333333"
set style fill solid 0.9 noborder
set boxwidth 0.7 relative
stats bars using 2 nooutput
n = STATS_records
set title "time at 10^7 lines, × the read loop (lower is better)"
set logscale x 10
set xrange [0.1:300]
set yrange [-0.6:n - 0.4]
set ytics scale 0 font ",9"
set grid xtics
set format x "%g"
unset key
set lmargin 38
plot bars using (sqrt($2 * 0.1)):0:(0.1):($2):($0 - 0.35):($0 + 0.35):($3 == 1 ? 0x1f4e9c : ($3 == 2 ? 0x333333 : 0x9a9a9a)):ytic(1) \
       with boxxyerror lc rgb variable, \
     bars using ($2 * 1.15):0:(sprintf("%.2f", $2)) with labels left font ",9"

set title "throughput against list size (higher is better)"
unset logscale; set logscale xy 10
set xrange [5e4:2e7]
set autoscale y
set yrange [*:*] noreverse
set ytics auto scale 1 font ",10"
set format x "10^{%T}"
set format y "%g"
set xlabel "lines in the list (at 10^5 lines, mostly start-up)"
set ylabel "MB/s"
set lmargin 8
set key outside below horizontal font ",9" maxrows 4 width -4
stats lines nooutput
plot for [i=0:STATS_blocks-1] lines index i using 1:2:3 with linespoints lw 2 pt 7 ps 0.8 \
       lc rgb variable title columnheader(1)
unset multiplot
