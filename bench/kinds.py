#!/usr/bin/env python3
"""CPU ms per page for every kind of input to every multi-page output format.

The inputs are the generated jobs of make_jobs.sh (text, raster at 600, 150
and 75 dpi and in landscape, HP-GL/2 plots, together and one kind of chart
at a time, text in a downloaded font upright and turned) and the text job
as fax images made by morvex itself (G3 TIFF, GP3 and DCX, cached next to
the jobs). Each is converted to G3 and G4
TIFF, PDF, GP3, GP4, DCX, PCL and RAW; the table prints the median CPU time
per page and marks with * the conversions at or over 1 ms a page. The jobs
are long enough for the fixed cost of a run to fall out of the figures;
linearity.py measures that cost.

usage: kinds.py [--runs N] [--exe PATH] [--jobs DIR]
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from e2e import measure, parse_args  # noqa: E402

FORMATS = [("G3", "out.tif", []), ("G4", "out.tif", ["-H4"]), ("PDF", "out.pdf", []),
           ("GP3", "out.gp3", ["-OGP3"]), ("GP4", "out.gp4", ["-OGP4"]), ("DCX", "out.dcx", ["-ODCX"]),
           ("PCL", "out.pcl", ["-OPCL"]), ("RAW", "out.raw", ["-ORAW"])]


def make_inputs(exe, jobs):
    """Returns (name, path) of every input, making the fax images first."""
    subprocess.run([os.path.join(HERE, "make_jobs.sh"), jobs], check=True, stdout=subprocess.DEVNULL)
    text = os.path.join(jobs, "text.pcl")
    jobs_made = ("raster600.pcl", "raster150.pcl", "raster75.pcl", "raster300land.pcl", "plots.pcl",
                 "plots-markers.pcl", "plots-filled.pcl", "plots-hatched.pcl", "plots-map.pcl",
                 "softfont.pcl", "softfont90.pcl")
    inputs = [("text.pcl", text)] + [(name, os.path.join(jobs, name)) for name in jobs_made]
    for ext, switch in (("tif", "-OTIF"), ("gp3", "-OGP3"), ("dcx", "-ODCX")):
        image = os.path.join(jobs, "text-fax." + ext)
        if not os.path.exists(image):
            subprocess.run([exe, text, image, switch, "-Q-"], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        inputs.append(("text-fax." + ext, image))
    return inputs


def main():
    a = parse_args(5)
    exe = a.exe
    inputs = make_inputs(exe, a.jobs)
    print("CPU ms/page (median of %d runs); * at or over 1 ms" % a.runs)
    print("%-20s" % "input" + "".join("%9s" % name for name, _, _ in FORMATS))
    with tempfile.TemporaryDirectory() as work:
        for name, path in inputs:
            cells = []
            for _, outname, switches in FORMATS:
                _, _, cpu, _ = measure(exe, os.path.abspath(path), outname, work, a.runs, switches)
                cells.append("%8.3f%s" % (cpu, "*" if cpu >= 1.0 else " "))
            print("%-20s" % name + "".join(cells))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
