# gnuplot -e "datafile='...'; outfile='...'" bench/plot.gp
set terminal pngcairo size 1000,620 font ",10"
set output outfile
set title "Screening throughput against list size (higher is better)"
set logscale x
set logscale y
set xlabel "lines in the list"
set ylabel "MB/s"
set key outside right top
set grid
stats datafile nooutput
plot for [i=0:STATS_blocks-1] datafile index i using 1:2 with linespoints title columnheader(1)
