# Twenty pages of one kind of the gnuplot charts of plots.gp, as HP-GL/2 in
# PCL (the pcl5 terminal), to time each kind on its own: kind 1 lines with
# filled-circle markers, 2 filled curves and boxes in a solid shade, 3
# boxes and filled curves in a hatch pattern, 4 a colour map (pm3d), whose
# quadrilaterals are filled with pen 0. Run as
#   gnuplot -e "kind=N; out='FILE'" plot_kinds.gp
set terminal pcl5 enhanced
set output out
set samples 400
set isosamples 40,40
do for [i=1:20] {
  if (kind == 1) { plot [0:20] sin(x*i/3)*exp(-x/10) with lines lw 2, cos(x)*x/5 with linespoints pt 7 ps 0.5 }
  if (kind == 2) { set style fill solid 0.4 border; plot [0:10] sin(x+i)*3+4 with filledcurves y1=0, x/3 with boxes }
  if (kind == 3) { set style fill pattern 2 border; plot [0:10] 2+sin(x*i) with boxes, 5+cos(x) with filledcurves y1=4 }
  if (kind == 4) { set pm3d map; splot sin(x*i/4)*cos(y) }
}
