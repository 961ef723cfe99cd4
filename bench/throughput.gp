# Throughput against threads, from report.py's data file.
# gnuplot -e "data='in.dat'; chart='out.png'; heading='...'" throughput.gp
set terminal pngcairo size 800,480 font "sans,10"
set output chart
set title "One stack shared by threads, push + pop (".heading.")"
set xlabel "threads"
set ylabel "million operations per second"
set logscale x 2
set grid
set key outside right
set yrange [0:*]
plot for [column=2:6] data using 1:column:xtic(1) with linespoints lw 2 title columnhead(column)
