# Conversion time against session size, library against the reference pipeline (cp + sqlite3),
# from the table that bench/conversion's driver writes. scripts/bench.sh runs it as
#   gnuplot -e "data='build/bench-results/conversion.tsv'; output='build/bench-results/performance.png'" docs/performance.gnuplot
if (!exists("data")) data = 'build/bench-results/conversion.tsv'
if (!exists("output")) output = 'docs/performance.png'

set terminal pngcairo size 900,560 font ",11"
set output output
set datafile separator "\t"
set key top left box opaque
set grid xtics ytics mxtics mytics
set logscale xy
set xlabel "session size N (snapshots; 4N plugs, 4N chainer scopes)"
set ylabel "median time per conversion (s)"
set title "Session conversion: KVTR\\_ConvertSession against cp + sqlite3"
set format x "%.0s%c"
set xrange [5000:800000]
set yrange [0.05:*]

# The rows of one step, so that each line joins that step's sizes only.
rows(name) = sprintf("< awk -F'\t' '$1 == \"%s\"' '%s'", name, data)

plot rows("upgrade") using 2:5 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "upgrade, library", \
     rows("upgrade") using 2:6 with linespoints lw 2 pt 6 dt 2 lc rgb "#1f77b4" title "upgrade, cp + sqlite3", \
     rows("downgrade") using 2:5 with linespoints lw 2 pt 5 lc rgb "#d62728" title "downgrade, library", \
     rows("downgrade") using 2:6 with linespoints lw 2 pt 4 dt 2 lc rgb "#d62728" title "downgrade, cp + sqlite3", \
     rows("default") using 2:5 with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "default migration, library", \
     rows("default") using 2:6 with linespoints lw 2 pt 8 dt 2 lc rgb "#2ca02c" title "default migration, cp + sqlite3"
