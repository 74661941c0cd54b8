#!/usr/bin/env python3
"""Writes a PCL job in a downloaded bitmap font: the font of FONTFILE (a job
that downloads one and selects it, as the corpus's bitfont.pcl does), then
PAGES pages of 40 lines of ten words each, with the print direction turned
by DIRECTION degrees (0 or 90, ...). The words are the same on every run.

usage: softfont_job.py FONTFILE OUTPUT [PAGES] [DIRECTION]
"""
import random
import sys


def main():
    font, out = sys.argv[1], sys.argv[2]
    pages = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    direction = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    rng = random.Random(1)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"
    words = ["".join(rng.choice(letters) for _ in range(rng.randint(2, 9))) for _ in range(500)]
    body = bytearray()
    for _ in range(pages):
        body += b"\x1b&a%dP\x1b&a0v0H" % direction
        for _ in range(40):
            body += " ".join(rng.choice(words) for _ in range(10)).encode() + b"\r\n"
        body += b"\x0c"
    with open(font, "rb") as f:
        download = f.read()
    with open(out, "wb") as f:
        f.write(b"\x1bE" + download + bytes(body) + b"\x1bE")


if __name__ == "__main__":
    main()
