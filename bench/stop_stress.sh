#!/usr/bin/env bash
# Stops conversions at random moments and checks what they leave behind.
#
#   bench/stop_stress.sh [path/to/morvex] [runs]     (defaults: build/bin/morvex, 200)
#
# Each run converts a 600-page job (identical pages) into one of TIFF, PDF,
# GP3 with one numbered file per page, or TIFF through the swap file (-b200),
# and gets SIGTERM, SIGINT or SIGHUP after a random delay between 0 and 1.3
# times the job's measured duration, so that some are stopped while starting,
# most while converting or finishing, and some after they are done. Then:
#   - stopped by the signal: no output file, or for the numbered series only
#     complete pages (each equal to a page of a finished run), from the first on;
#     a signal that lands once the output is complete (the very end of a run)
#     keeps it, as at the pause prompt: then it must be the whole document;
#   - finished (exit 0): the whole document (tiffinfo / pdfinfo page count, or
#     600 numbered files);
#   - any other end is a failure;
#   - beside the executable (a private copy, its home directory): no swap
#     file, PDF page file or error-information file.
# Prints the figures and exits 1 when any run failed a check.
set -u
set -m  # background jobs keep SIGINT (a shell without job control ignores it for them)

exe=${1:-build/bin/morvex}
runs=${2:-200}
pages=600
[ -x "$exe" ] || { echo "no executable at $exe" >&2; exit 2; }

work=$(mktemp -d /tmp/morvex-stop-stress.XXXXXX)
trap 'rm -rf "$work"' EXIT
home=$work/home
out=$work/out
mkdir -p "$home" "$out"
cp "$exe" "$home/morvex"
cfg=$(dirname "$exe")/morvex.cfg
[ -f "$cfg" ] && cp "$cfg" "$home/morvex.cfg"
python3 -c "
import sys
sys.stdout.buffer.write(b'\x1bE' + b'\x1b*p300x300Y\x1b*c600a200b0P\f' * $pages)" > "$home/job.pcl"
home_files=$(ls "$home")

labels=("TIFF" "PDF" "GP3 numbered" "TIFF swap")
outputs=("out.tif" "out.pdf" "out.gp3" "out.tif")
switches=("" "" "-H# -X00001" "-b200")
signals=(TERM INT HUP)
declare -A signum=([TERM]=15 [INT]=2 [HUP]=1)

now_ms() { date +%s%3N; }

# A finished run of each target: its duration and, for the series, a page.
declare -a duration
for t in 0 1 2 3; do
  rm -f "$out"/*
  start=$(now_ms)
  (cd "$home" && ./morvex job.pcl "$out/${outputs[$t]}" ${switches[$t]} > /dev/null 2>&1 < /dev/null)
  rc=$?
  duration[$t]=$(( $(now_ms) - start ))
  [ $rc -eq 0 ] || { echo "reference run ${labels[$t]} failed: exit $rc" >&2; exit 2; }
  [ $t -eq 2 ] && page_sum=$(md5sum < "$out/out.00001" | cut -d' ' -f1)
  echo "reference ${labels[$t]}: ${duration[$t]} ms"
done
rm -f "$out"/*

have_tiffinfo=0; command -v tiffinfo > /dev/null && have_tiffinfo=1
have_pdfinfo=0; command -v pdfinfo > /dev/null && have_pdfinfo=1

failures=0; stopped=0; finished=0; kept_pages=0; stopped_after=0
declare -A stopped_by=([TERM]=0 [INT]=0 [HUP]=0)
fail() { failures=$((failures + 1)); echo "run $1 (${labels[$2]}, SIG$3, ${4} ms): $5"; }

begin=$(now_ms)
for ((i = 1; i <= runs; i++)); do
  t=$((i % 4))
  sig=${signals[$((i % 3))]}
  delay=$((RANDOM % (duration[t] * 13 / 10 + 1)))
  (cd "$home" && exec ./morvex job.pcl "$out/${outputs[$t]}" -Jerr.txt ${switches[$t]} > /dev/null 2>&1 < /dev/null) &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -s "$sig" "$pid" 2> /dev/null
  wait "$pid"
  rc=$?

  left=$(ls "$out")
  if [ $rc -eq $((128 + signum[$sig])) ]; then
    stopped=$((stopped + 1)); stopped_by[$sig]=$((stopped_by[$sig] + 1))
    if [ $t -eq 2 ]; then
      n=$(echo "$left" | wc -w)
      if [ $n -gt 0 ]; then
        [ "$left" = "$(seq -f 'out.%05g' 1 $n)" ] || fail $i $t $sig $delay "series does not run from out.00001 without gaps"
        bad=$(cd "$out" && md5sum $left | grep -v "^$page_sum " | head -1)
        [ -z "$bad" ] || fail $i $t $sig $delay "incomplete page: $bad"
      fi
      kept_pages=$((kept_pages + n))
    elif [ -n "$left" ]; then
      # A signal that lands after the job has completed its output (at its
      # very end) ends the process by that signal and keeps the output, as
      # at the pause prompt: then the output must be whole.
      n=-1
      case $t in
        0|3) [ $have_tiffinfo -eq 1 ] && n=$(tiffinfo "$out/${outputs[$t]}" 2> /dev/null | grep -c 'TIFF Directory at offset') ;;
        1) [ $have_pdfinfo -eq 1 ] && n=$(pdfinfo "$out/out.pdf" 2> /dev/null | sed -n 's/^Pages: *//p') ;;
      esac
      if [ "${n:-0}" -eq $pages ]; then
        stopped_after=$((stopped_after + 1))
      else
        fail $i $t $sig $delay "output left: $left (${n:-no} pages)"
      fi
    fi
  elif [ $rc -eq 0 ]; then
    finished=$((finished + 1))
    case $t in
      0|3) if [ $have_tiffinfo -eq 1 ]; then
             n=$(tiffinfo "$out/out.tif" 2> /dev/null | grep -c 'TIFF Directory at offset')
             [ "$n" -eq $pages ] || fail $i $t $sig $delay "finished TIFF has $n pages"
           fi ;;
      1) if [ $have_pdfinfo -eq 1 ]; then
           n=$(pdfinfo "$out/out.pdf" 2> /dev/null | sed -n 's/^Pages: *//p')
           [ "${n:-0}" -eq $pages ] || fail $i $t $sig $delay "finished PDF has ${n:-no} pages"
         fi ;;
      2) n=$(echo "$left" | wc -w)
         [ "$n" -eq $pages ] || fail $i $t $sig $delay "finished series has $n files" ;;
    esac
  else
    fail $i $t $sig $delay "ended with status $rc"
  fi

  extra=$(ls "$home" | grep -vxF "$home_files")
  [ -z "$extra" ] || fail $i $t $sig $delay "left beside the executable: $extra"
  rm -f "$out"/* "$home/err.txt"
  rm -f "$home"/*.swp "$home"/MXTMP*
done 2> /dev/null  # the shell's notes on each stopped job
elapsed=$(( $(now_ms) - begin ))

echo "runs: $runs in $elapsed ms"
echo "stopped by the signal: $stopped (SIGTERM ${stopped_by[TERM]}, SIGINT ${stopped_by[INT]}, SIGHUP ${stopped_by[HUP]}); numbered pages kept: $kept_pages"
echo "finished before the signal: $finished"
echo "stopped right after completing the output (kept whole): $stopped_after"
echo "failed checks: $failures"
[ $failures -eq 0 ]
