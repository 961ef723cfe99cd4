# The worklist's traversal: wall time against threads for each variant,
# from report.py's data file.
# gnuplot -e "data='a.dat'; chart='out.png'; heading='...'" traversal.gp
set terminal pngcairo size 960,460 font "sans,10"
set output chart
set title "Parallel traversal of 10^6 vertices, one shared worklist (".heading.")"
set xlabel "threads"
set ylabel "wall time, ms (median of the rounds, log scale)"
set logscale x 2
set logscale y
set grid
set key outside right top noenhanced
plot for [column=2:8] data using 1:column:xtic(1) with linespoints lw 2 title columnhead(column)
