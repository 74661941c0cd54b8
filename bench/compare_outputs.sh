#!/usr/bin/env bash
# Converts every file of a directory with two morvex executables and reports
# each conversion whose console output, exit code, output file or its absence
# differs between them: a check that a change meant to leave output alone
# does, over any set of inputs (a fuzzing corpus reaches paths that the fixed
# set of bench/hash_outputs.sh does not).
#
#   bench/compare_outputs.sh path/to/morvex-a path/to/morvex-b input-dir
#
# Each input goes to RAW, G3 TIFF, G4 TIFF and PDF. The input format comes
# from the file's extension, as morvex reads it; a file without one (a
# fuzzing corpus names its files by their hash) is taken for PCL. Each input
# is copied into the conversion's directory under that extension, since
# morvex would refuse a name without one ("No Input file format
# specified") and compare only the refusal. The home path, which the console
# prints, is masked. Exits 1 when any conversion differs, and 2 when no
# conversion wrote an output file at all.
set -u
if [ $# -ne 3 ]; then
  echo "usage: $0 morvex-a morvex-b input-dir" >&2
  exit 2
fi
a=$(realpath "$1")
b=$(realpath "$2")
inputs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one conversion in dir: console (home path masked) and exit code go to
# console.txt.
convert() {
  local exe=$1 dir=$2 input=$3
  shift 3
  rm -rf "$dir"
  mkdir -p "$dir"
  local name
  name=$(basename "$input")
  local ext=pcl
  case "$name" in *.*) ext=${name##*.} ;; esac
  cp "$input" "$dir/in.$ext"
  (cd "$dir" && timeout 60 "$exe" "in.$ext" "$@" -Q- > console.txt 2>&1; echo "exit $?" >> console.txt)
  sed -i "s#$(dirname "$exe")/#HOME/#g" "$dir/console.txt"
}

count=0
differ=0
written=0
for input in "$inputs"/*; do
  [ -f "$input" ] || continue
  input=$(realpath "$input")
  for switches in "out.raw" "out.tif" "out.tif -H4" "out.pdf"; do
    read -r out extra <<< "$switches"
    convert "$a" "$work/a" "$input" $out $extra
    convert "$b" "$work/b" "$input" $out $extra
    count=$((count + 1))
    same=1
    cmp -s "$work/a/console.txt" "$work/b/console.txt" || same=0
    if [ -f "$work/a/$out" ] || [ -f "$work/b/$out" ]; then
      cmp -s "$work/a/$out" "$work/b/$out" 2> /dev/null || same=0
      written=$((written + 1))
    fi
    if [ $same = 0 ]; then
      differ=$((differ + 1))
      echo "differs: $input $switches"
    fi
  done
done
echo "$count conversions ($written with an output file), $differ differ"
[ $differ = 0 ] || exit 1
[ $written -gt 0 ] || exit 2
