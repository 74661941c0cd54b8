#!/usr/bin/env python3
"""Cost per page of short and long jobs.

Makes a 10-page version of the text job and of the 300-dpi raster job (the
first ten pages from groff and from Ghostscript) and a 1,000-page one (the
10-page job 100 times over), converts each to G3 TIFF and PDF and prints CPU
and wall ms/page and the peak resident size, then the cost of a page in the
long job beyond the short one: (long - short) / 990 pages. The first lines
are a one-page text job (the first page from groff), the size of most fax
jobs. A conversion whose
cost or memory grows with the page count shows as a long job dearer than the
short one; the fixed cost of a run (start-up, fonts) is what the short job
pays above the marginal figure. Runs keep the characters they draw in a
cache directory of their own; the one-page job is also timed with none kept.

usage: linearity.py [--runs N] [--exe PATH] [--jobs DIR]
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import measure, parse_args  # noqa: E402


def groff_pages(path, pages):
    """Writes the given pages of bash(1) as LaserJet text from groff to path."""
    if os.path.exists(path):
        return
    man = subprocess.run(["man", "-w", "bash"], capture_output=True, text=True).stdout.strip() \
        or "/usr/share/man/man1/bash.1.gz"
    src = subprocess.run(["zcat" if man.endswith(".gz") else "cat", man], capture_output=True, check=True).stdout
    out = subprocess.run(["groff", "-man", "-Tlj4", "-o" + pages], input=src, capture_output=True, check=True).stdout
    with open(path, "wb") as f:
        f.write(out)


def make_jobs(jobs):
    subprocess.run([os.path.join(HERE, "make_jobs.sh"), jobs], check=True, stdout=subprocess.DEVNULL)
    made = []
    text10 = os.path.join(jobs, "text10.pcl")
    groff_pages(text10, "1-10")
    raster10 = os.path.join(jobs, "raster300-10.pcl")
    if not os.path.exists(raster10):
        subprocess.run(["gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=ljet4", "-r300",
                        "-dFirstPage=1", "-dLastPage=10", "-sOutputFile=" + raster10,
                        os.path.join(jobs, "bash.ps")], check=True)
    for name, short in (("text", text10), ("raster300", raster10)):
        long_job = os.path.join(jobs, name + "-1000.pcl")
        if not os.path.exists(long_job):
            with open(short, "rb") as f:
                data = f.read()
            with open(long_job, "wb") as f:
                for _ in range(100):
                    f.write(data)
        made.append((name, short, long_job))
    return made


def main():
    a = parse_args(3)
    exe = a.exe
    print("%-10s %-8s %6s %12s %12s %10s" % ("job", "format", "pages", "wall ms/pg", "cpu ms/pg", "peak KiB"))
    with tempfile.TemporaryDirectory() as work:
        made = make_jobs(a.jobs)
        # A one-page job, as a fax server mostly converts: its cost is the
        # fixed cost of a run and one page.
        text1 = os.path.join(a.jobs, "text1.pcl")
        groff_pages(text1, "1")
        # The runs keep the characters they draw in a cache of their own
        # (warm after measure's first run); the one-page job is also timed
        # with none kept, as on a machine's first run: a cache directory
        # under a plain file cannot be made.
        blocked = os.path.join(work, "blocked")
        with open(blocked, "w") as f:
            f.write("x")
        caches = (("characters kept", os.path.join(work, "cache")), ("none kept", os.path.join(blocked, "cache")))
        for kept, cache in caches:
            os.environ["XDG_CACHE_HOME"] = cache
            for fmt, outname in (("G3 TIFF", "out.tif"), ("PDF", "out.pdf")):
                pages, wall, cpu, peak = measure(exe, text1, outname, work, a.runs)
                print("%-10s %-8s %6d %12.3f %12.3f %10d  (one-page job, %s)" %
                      ("text", fmt, pages, wall, cpu, peak, kept))
                sys.stdout.flush()
        os.environ["XDG_CACHE_HOME"] = caches[0][1]
        for name, short, long_job in made:
            for fmt, outname in (("G3 TIFF", "out.tif"), ("PDF", "out.pdf")):
                figures = []
                for job in (short, long_job):
                    pages, wall, cpu, peak = measure(exe, job, outname, work, a.runs)
                    figures.append((pages, wall, cpu))
                    print("%-10s %-8s %6d %12.3f %12.3f %10d" % (name, fmt, pages, wall, cpu, peak))
                    sys.stdout.flush()
                (p0, w0, c0), (p1, w1, c1) = figures
                print("%-10s %-8s %6s %12.3f %12.3f" % (name, fmt, "extra", (w1 * p1 - w0 * p0) / (p1 - p0),
                                                        (c1 * p1 - c0 * p0) / (p1 - p0)))


if __name__ == "__main__":
    main()
