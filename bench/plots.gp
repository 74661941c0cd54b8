# Twenty pages of gnuplot charts as HP-GL/2 in PCL (the pcl5 terminal):
# line plots with markers, filled curves and bars (solid shades and
# patterns), and colour maps, which become shaded polygons. Run from the
# directory the job is written to.
set terminal pcl5 enhanced
set output "plots.pcl"
set samples 400
set isosamples 40,40
do for [i=1:5] {
  set title sprintf("Run %d", i)
  plot [0:20] sin(x*i/3)*exp(-x/10) with lines lw 2, cos(x)*x/5 with linespoints pt 7 ps 0.5
  set style fill solid 0.4 border
  plot [0:10] sin(x+i)*3+4 with filledcurves y1=0, x/3 with boxes
  set style fill pattern 2 border
  plot [0:10] 2+sin(x*i) with boxes, 5+cos(x) with filledcurves y1=4
  set style fill empty
  set pm3d map
  splot sin(x*i/4)*cos(y)
  unset pm3d
}
