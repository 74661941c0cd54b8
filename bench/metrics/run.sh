#!/bin/sh
# Converts the documents here with groff -Tlj4 and measures, per typeface,
# how far our word ends lie from groff's: bench/metrics/run.sh build/bin/morvex
set -e
morvex=$(realpath "${1:-build/bin/morvex}")
here=$(dirname "$(realpath "$0")")
out=${2:-$(mktemp -d)}
mkdir -p "$out"
groff -Z -Tlj4 -man "$here/man.1" > "$out/man.Z"
groff -Z -Tlj4 -ms "$here/ms.ms" > "$out/ms.Z"
groff -Z -Tlj4 -t "$here/table.t" > "$out/table.Z"
for f in "$here"/face_*.roff; do
  groff -Z -Tlj4 -ms "$f" > "$out/$(basename "$f" .roff).Z"
done
python3 "$here/../groff_advances.py" --morvex "$morvex" --keep "$out/work" "$out"/*.Z
