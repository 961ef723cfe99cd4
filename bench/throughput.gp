# Throughput against threads, without and with the caller's work between
# operations, from report.py's two data files.
# gnuplot -e "plain='a.dat'; work='b.dat'; chart='out.png'; heading='...'" throughput.gp
set terminal pngcairo size 1100,460 font "sans,10"
set output chart
set multiplot layout 1,2 title "One stack shared by threads, push + pop (".heading.")"
set xlabel "threads"
set ylabel "million operations per second (log scale)"
set logscale x 2
set logscale y 10
set grid
set key bottom left
set title "no caller work"
plot for [column=2:6] plain using 1:column:xtic(1) with linespoints lw 2 title columnhead(column)
# With caller work the figures lie within a factor of three: a linear axis
# shows them better.
unset logscale y
set yrange [0:*]
set ylabel "million operations per second"
set title "about 150 ns of caller work between operations"
plot for [column=2:6] work using 1:column:xtic(1) with linespoints lw 2 title columnhead(column)
unset multiplot
