#!/bin/sh
# Writes the benchmark jobs into DIR (default: a directory under /tmp):
#   text.pcl     bash(1) set by groff for a LaserJet 4 (text in resident fonts)
#   raster600.pcl the same document as PostScript through Ghostscript's ljet4
#                device at 600 dpi (delta-row raster)
#   raster300.pcl the same at 300 dpi
#   raster150.pcl, raster75.pcl the same at 150 and 75 dpi (raster that the
#                page enlarges)
#   raster300land.pcl raster300.pcl in landscape orientation (raster rows
#                running up the page)
#   plots.pcl    twenty pages of gnuplot charts in HP-GL/2 (bench/plots.gp)
#   plots-markers.pcl, plots-filled.pcl, plots-hatched.pcl, plots-map.pcl
#                twenty pages of each kind of those charts on its own
#                (bench/plot_kinds.gp)
#   softfont.pcl, softfont90.pcl eighty pages of text in the corpus's
#                downloaded bitmap font, upright and in print direction 90
#                (bench/softfont_job.py)
# Files already present are kept, so repeated runs reuse them.
set -e
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-/tmp/morvex-bench-jobs}
mkdir -p "$dir"
man=$(man -w bash 2>/dev/null || echo /usr/share/man/man1/bash.1.gz)
cat_man() { case "$man" in *.gz) zcat "$man" ;; *) cat "$man" ;; esac; }
[ -s "$dir/text.pcl" ] || cat_man | groff -man -Tlj4 > "$dir/text.pcl"
[ -s "$dir/bash.ps" ] || cat_man | groff -man -Tps > "$dir/bash.ps"
for r in 600 300 150 75; do
  [ -s "$dir/raster$r.pcl" ] || gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=ljet4 -r$r \
      -sOutputFile="$dir/raster$r.pcl" "$dir/bash.ps"
done
[ -s "$dir/raster300land.pcl" ] || python3 -c '
import sys
job = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(job.replace(b"\x1b&l0O", b"\x1b&l1O"))
' "$dir/raster300.pcl" "$dir/raster300land.pcl"
[ -s "$dir/plots.pcl" ] || (cd "$dir" && gnuplot "$here/plots.gp")
kind=1
for name in markers filled hatched map; do
  [ -s "$dir/plots-$name.pcl" ] || gnuplot -e "kind=$kind; out='$dir/plots-$name.pcl'" "$here/plot_kinds.gp"
  kind=$((kind + 1))
done
corpus=$here/../../shared/corpus
if [ -s "$corpus/bitfont.pcl" ]; then
  [ -s "$dir/softfont.pcl" ] || "$here/softfont_job.py" "$corpus/bitfont.pcl" "$dir/softfont.pcl" 80 0
  [ -s "$dir/softfont90.pcl" ] || "$here/softfont_job.py" "$corpus/bitfont.pcl" "$dir/softfont90.pcl" 80 90
fi
echo "$dir"
