#!/bin/bash
# Prints one SHA-256 per output file (and per run's console output) of a fixed
# set of conversions, so a change that must not alter output can be checked:
#   bench/hash_outputs.sh > before.txt; (change, rebuild); bench/hash_outputs.sh > after.txt
#   diff before.txt after.txt
# Inputs: the benchmark jobs (make_jobs.sh), every corpus file, the
# example letter, and image files made from the letter (TIF, GP3, DCX, PCX,
# BMP, RAW) read back in. usage: hash_outputs.sh [MORVEX] [JOBDIR] [CORPUSDIR]
set -e
here=$(cd "$(dirname "$0")" && pwd)
exe=$(realpath "${1:-$here/../build/bin/morvex}")
jobs=$("$here/make_jobs.sh" "${2:-/tmp/morvex-bench-jobs}")
corpus=${3:-$here/../../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A cache of kept characters of its own, empty at the start: the first
# conversions of a font draw its characters, the later ones take them from
# there, so both ways are hashed.
export XDG_CACHE_HOME="$work/cache"

n=0
# convert NAME INPUT OUTNAME SWITCHES...: runs one conversion in a fresh
# directory and hashes everything it wrote plus its console output.
convert() {
  local name=$1 in=$2 out=$3; shift 3
  n=$((n + 1))
  local d="$work/$n"
  mkdir "$d"
  (cd "$d" && { rc=0; "$exe" "$in" "$out" -Q- "$@" > console.txt 2>&1 || rc=$?; echo "exit $rc" >> console.txt; })
  # The console names the input and output paths, which differ per run.
  sed -i -e "s|$d/||g" -e "s|$in|INPUT|g" "$d/console.txt"
  (cd "$d" && find . -type f | sort | while read -r f; do
     printf '%s %s %s\n' "$(sha256sum < "$f" | cut -c1-16)" "$name $out $*" "${f#./}"
   done)
}

for job in text raster600 raster300 raster150 raster75 raster300land plots softfont softfont90; do
  in="$jobs/$job.pcl"
  convert "$job" "$in" out.tif
  convert "$job" "$in" out.tif -H4
  convert "$job" "$in" out.pdf
  convert "$job" "$in" out.gp3
  convert "$job" "$in" out.raw -d300
  convert "$job" "$in" out.tif -d300 -H4
  convert "$job" "$in" out.tif -MS
  convert "$job" "$in" out.tif -MS+
done
letter="$here/../examples/letter.pcl"
for in in "$letter" "$corpus"/*.pcl; do
  name=$(basename "$in")
  for f in tif gp3 gp4 pdf pcl raw bmp pcx dcx; do convert "$name" "$in" "out.$f"; done
  convert "$name" "$in" out.tif -H4
  convert "$name" "$in" out.tif -H+
  convert "$name" "$in" out.tif -d300
  convert "$name" "$in" out.tif -d300 -H4
  convert "$name" "$in" out.pdf -d300
  convert "$name" "$in" out.tif -MS
  convert "$name" "$in" out.raw -d300 -MS
  for h in 1 2 3 4 5 6 7 8 9 A B; do convert "$name" "$in" out.gp3 -H$h; done
  convert "$name" "$in" out.pcl -d300
done
# Image inputs made from the letter, read back through the image readers.
img="$work/img"
mkdir "$img"
(cd "$img" && for f in tif gp3 dcx pcx bmp raw; do "$exe" "$letter" "letter.$f" -Q- > /dev/null 2>&1 || true; done
 "$exe" "$letter" "letter300.tif" -Q- -d300 > /dev/null 2>&1 || true)
for f in "$img"/*; do
  name=$(basename "$f")
  convert "$name" "$f" out.tif
  convert "$name" "$f" out.raw
  convert "$name" "$f" out.pdf -H4
  convert "$name" "$f" out.tif -d300
done
