#!/usr/bin/env python3
"""End-to-end speed of whole conversions.

Generates the jobs with make_jobs.sh (bash(1) as LaserJet text from groff,
the same document rasterised by Ghostscript at 600 and 300 dpi, and twenty
pages of gnuplot charts in HP-GL/2),
converts each to G3 TIFF, G4 TIFF and PDF with the morvex executable and
prints, per job and format, the median wall time per page, the median CPU
(user + system) time per page and the peak resident set size of the process.

usage: e2e.py [--runs N] [--exe PATH] [--jobs DIR] [--only JOB]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
JOBS = [("text", "text.pcl"), ("raster600", "raster600.pcl"), ("raster300", "raster300.pcl"), ("plots", "plots.pcl")]
FORMATS = [("G3 TIFF", "out.tif", []), ("G4 TIFF", "out.tif", ["-H4"]), ("PDF", "out.pdf", [])]


def spawn(argv, out):
    """Runs argv with stdout to out; returns (wall s, resource usage, exit status)."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, out.fileno(), 1),
                                       (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
                                       (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0)])
    _, status, ru = os.wait4(pid, 0)
    return time.perf_counter() - start, ru, status


def run_once(argv, cwd):
    """Runs argv twice; returns (wall s, cpu s, peak RSS KiB, stdout).

    The times are those of the program alone, spawned straight from Python.
    The peak comes from a second run under /usr/bin/time: a child spawned
    straight from Python would report Python's own high-water mark, which it
    inherits before exec, and the wrapper's own start would be counted in
    the times (about 1.6 ms, a sixth of a ten-page job)."""
    with tempfile.TemporaryFile() as out:
        wall, ru, status = spawn(argv, out)
        out.seek(0)
        text = out.read().decode("latin-1")
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed (%s): %s\n%s" % (status, " ".join(argv), text[-500:]))
    rss_file = os.path.join(cwd, "rss")
    with tempfile.TemporaryFile() as out:
        _, _, status = spawn(["/usr/bin/time", "-o", rss_file, "-f", "%M"] + argv, out)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed under /usr/bin/time (%s): %s" % (status, " ".join(argv)))
    with open(rss_file) as f:
        peak = int(f.read().split()[-1])
    return wall, ru.ru_utime + ru.ru_stime, peak, text


def measure(exe, job, outname, work, runs, switches=()):
    """Converts job runs times after one warm-up run (file cache, font files);
    returns (pages, median wall ms/page, median CPU ms/page, peak KiB)."""
    argv = [exe, job, os.path.join(work, outname), "-Q-"] + list(switches)
    run_once(argv, work)
    walls, cpus, peaks, pages = [], [], [], 0
    for _ in range(runs):
        wall, cpu, peak, text = run_once(argv, work)
        walls.append(wall)
        cpus.append(cpu)
        peaks.append(peak)
        found = re.findall(r"Writing page (\d+)", text)
        pages = int(found[-1]) if found else 0
    if pages == 0:
        sys.exit("no pages written for %s" % job)
    return pages, 1000 * statistics.median(walls) / pages, 1000 * statistics.median(cpus) / pages, max(peaks)


def parse_args(runs, only=False):
    """The switches of the whole-conversion benchmarks: --runs (default runs),
    --exe (made absolute), --jobs and, with only, --only."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=runs)
    ap.add_argument("--exe", default=os.path.join(HERE, "..", "build", "bin", "morvex"))
    ap.add_argument("--jobs", default="/tmp/morvex-bench-jobs")
    if only:
        ap.add_argument("--only", default="")
    a = ap.parse_args()
    a.exe = os.path.abspath(a.exe)
    return a


def main():
    a = parse_args(7, only=True)
    exe = a.exe
    subprocess.run([os.path.join(HERE, "make_jobs.sh"), a.jobs], check=True, stdout=subprocess.DEVNULL)
    print("%-10s %-8s %6s %12s %12s %10s" % ("job", "format", "pages", "wall ms/pg", "cpu ms/pg", "peak KiB"))
    with tempfile.TemporaryDirectory() as work:
        for job, name in JOBS:
            if a.only and job != a.only:
                continue
            for fmt, outname, switches in FORMATS:
                pages, wall, cpu, peak = measure(exe, os.path.join(a.jobs, name), outname, work, a.runs, switches)
                print("%-10s %-8s %6d %12.3f %12.3f %10d" % (job, fmt, pages, wall, cpu, peak))
                sys.stdout.flush()


if __name__ == "__main__":
    main()
