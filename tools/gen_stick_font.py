#!/usr/bin/env python3
"""Builds the HP-GL/2 stick font from the Hershey vector fonts.

Six character sets, each in a fixed-pitch and a proportional variant, for
codes 33-126 in a 32 x 64 cell (docs/stick-font.md says which glyphs serve
which set):

  0 ASCII            simplex Roman (futural.jhf)
  1 ASCII            the same
  2 German           simplex with the German national characters of the
                     7-bit national code (ISO 646 DE) at @ [ \\ ] { | } ~
  3 Swedish/Finnish  simplex with the national characters at [ \\ ] { | }
  4 Spanish          simplex with the national characters at @ [ \\ ] { | }
  5 Symbols          simplex with the plotting markers of markers.jhf at
                     A-O and a-o

Accented letters are the simplex letter with an accent drawn from short
strokes; the section sign comes from symbolic.jhf, the sharp s from the
beta of greek.jhf. All files come from Debian's hershey-fonts-data
(public domain).

The fixed-pitch variants centre each glyph in the 32-unit width and squeeze
glyphs wider than 28 units; the proportional ones start at the glyph's left
bearing and take their advance width from the glyph's extent, in 1/32 of
the cell width.

Usage: gen_stick_font.py --cpp FILE [--dir DIR]
"""
import argparse
import os
import sys

DIR = "/usr/share/hershey-fonts"
BASELINE = 9      # Hershey y of the baseline (y grows downward)
CAP = 21          # Hershey units from the cap line to the baseline
SY = 64.0 / CAP   # cap height fills the 64-unit cell height
# The cell is 32 units wide for a glyph 1/1.4375 as wide as high.
SX = SY * 32.0 / (64.0 / 1.4375)
MOVE, DRAW, END = 0x9D, ord("c"), ord("o")
SETS = 6


def read_glyphs(path):
    data = open(path, encoding="ascii").read()
    glyphs = []
    i = 0
    n = len(data)
    while i < n:
        if data[i] in "\r\n":
            i += 1
            continue
        count = int(data[i + 5:i + 8])
        i += 8
        chars = []
        while len(chars) < 2 * count:
            if data[i] not in "\r\n":
                chars.append(data[i])
            i += 1
        pairs = [(chars[k], chars[k + 1]) for k in range(0, len(chars), 2)]
        left = ord(pairs[0][0]) - ord("R")
        right = ord(pairs[0][1]) - ord("R")
        strokes, current = [], []
        for a, b in pairs[1:]:
            if a == " " and b == "R":
                if current:
                    strokes.append(current)
                current = []
                continue
            current.append((ord(a) - ord("R"), ord(b) - ord("R")))
        if current:
            strokes.append(current)
        glyphs.append((left, right, strokes))
    return glyphs


# Accents in Hershey units around x = 0; top is the y of the letter's top
# (-12 for capitals, -5 for small letters).
def dieresis(top):
    y = top - 3
    return [[(-3, y), (-3, y + 1)], [(3, y), (3, y + 1)]]


def ring(top):
    c = top - 3
    return [[(-1, c - 2), (1, c - 2), (2, c - 1), (2, c + 1), (1, c + 2), (-1, c + 2), (-2, c + 1), (-2, c - 1),
             (-1, c - 2)]]


def tilde(top):
    y = top - 3
    return [[(-4, y), (-3, y - 1), (-1, y - 1), (1, y + 1), (3, y + 1), (4, y)]]


CEDILLA = [[(0, 9), (0, 11), (2, 12), (1, 14), (-2, 14)]]
DEGREE = [[(-1, -12), (1, -12), (2, -11), (2, -9), (1, -8), (-1, -8), (-2, -9), (-2, -11), (-1, -12)]]


def centre(glyph):
    """The glyph moved so that its strokes are centred on x = 0."""
    left, right, strokes = glyph
    xs = [p[0] for s in strokes for p in s] or [0]
    mid = (min(xs) + max(xs)) / 2.0
    moved = [[(x - mid, y) for x, y in s] for s in strokes]
    return (left - mid, right - mid, moved)


def with_accent(glyph, accent):
    left, right, strokes = centre(glyph)
    return (left, right, strokes + accent)


def turned(glyph):
    """Turned half round, for the inverted ! and ? (they reach a little below
    the baseline, as in print)."""
    left, right, strokes = glyph
    return (-right, -left, [[(-x, -y) for x, y in s] for s in strokes])


def scaled_marker(glyph, factor=1.4):
    """A marker centred on (0, 0) scaled and put at half the cap height."""
    left, right, strokes = glyph
    mid = BASELINE - CAP / 2.0
    return (left * factor, right * factor, [[(x * factor, y * factor + mid) for x, y in s] for s in strokes])


def build_sets(d):
    simplex = read_glyphs(os.path.join(d, "futural.jhf"))
    markers = read_glyphs(os.path.join(d, "markers.jhf"))
    symbolic = read_glyphs(os.path.join(d, "symbolic.jhf"))
    greek = read_glyphs(os.path.join(d, "greek.jhf"))
    if len(simplex) < 95 or len(markers) < 80 or len(symbolic) < 74 or len(greek) < 95:
        sys.exit("gen_stick_font: unexpected Hershey files in %s" % d)

    def g(c):
        return simplex[ord(c) - 32]

    section = symbolic[73]
    sharp_s = greek[ord("b") - 32]
    upper, lower = -12, -5
    national = {
        2: {"@": section, "[": with_accent(g("A"), dieresis(upper)), "\\": with_accent(g("O"), dieresis(upper)),
            "]": with_accent(g("U"), dieresis(upper)), "{": with_accent(g("a"), dieresis(lower)),
            "|": with_accent(g("o"), dieresis(lower)), "}": with_accent(g("u"), dieresis(lower)), "~": sharp_s},
        3: {"[": with_accent(g("A"), dieresis(upper)), "\\": with_accent(g("O"), dieresis(upper)),
            "]": with_accent(g("A"), ring(upper)), "{": with_accent(g("a"), dieresis(lower)),
            "|": with_accent(g("o"), dieresis(lower)), "}": with_accent(g("a"), ring(lower))},
        4: {"@": section, "[": turned(g("!")), "\\": with_accent(g("N"), tilde(upper)), "]": turned(g("?")),
            "{": (-5, 5, DEGREE), "|": with_accent(g("n"), tilde(lower)), "}": with_accent(g("c"), CEDILLA)},
        5: {},
    }
    for k in range(15):
        national[5][chr(ord("A") + k)] = scaled_marker(markers[33 + k])
        national[5][chr(ord("a") + k)] = scaled_marker(markers[65 + k])
    sets = []
    for n in range(SETS):
        glyphs = []
        for code in range(33, 127):
            glyphs.append(national.get(n, {}).get(chr(code), simplex[code - 32]))
        sets.append(glyphs)
    return sets


def steps_for(strokes, xmap):
    out = []
    px, py = 0, 0
    for stroke in strokes:
        for k, (hx, hy) in enumerate(stroke):
            x = int(round(xmap(hx)))
            y = int(round((BASELINE - hy) * SY))
            dx, dy = x - px, y - py
            if not (-128 <= dx <= 127 and -128 <= dy <= 127):
                sys.exit("gen_stick_font: step out of range")
            out.append((MOVE if k == 0 else DRAW, dx, dy))
            px, py = x, y
    out.append((END, 0, 0))
    return tuple(out)


def fixed_steps(glyph):
    _, _, strokes = glyph
    xs = [p[0] for s in strokes for p in s] or [0]
    lo, hi = min(xs), max(xs)
    width = (hi - lo) * SX
    squeeze = min(1.0, 28.0 / width) if width > 0 else 1.0
    mid = (lo + hi) / 2.0
    return steps_for(strokes, lambda hx: 16 + (hx - mid) * SX * squeeze)


def proportional_steps(glyph):
    left, right, strokes = glyph
    return steps_for(strokes, lambda hx: (hx - left) * SX)


def advance(glyph):
    left, right, _ = glyph
    return max(1, min(255, int(round((right - left) * SX / 1.35))))


class Pool:
    """Step lists shared by the sets that print the same glyph."""

    def __init__(self):
        self.flat = []
        self.index = {}

    def add(self, steps):
        if steps not in self.index:
            self.index[steps] = len(self.flat)
            self.flat.extend(steps)
        return self.index[steps]


def write_rows(f, values, per_row, fmt="%d,"):
    for k in range(0, len(values), per_row):
        f.write("    " + " ".join(fmt % v for v in values[k:k + per_row]) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cpp", required=True)
    ap.add_argument("--dir", default=DIR)
    args = ap.parse_args()
    sets = build_sets(args.dir)
    pools = {"Fixed": Pool(), "Proportional": Pool()}
    offsets = {"Fixed": [], "Proportional": []}
    advances = []
    for glyphs in sets:
        offsets["Fixed"].append([pools["Fixed"].add(fixed_steps(gl)) for gl in glyphs])
        offsets["Proportional"].append([pools["Proportional"].add(proportional_steps(gl)) for gl in glyphs])
        advances.append([advance(gl) for gl in glyphs])
    for pool in pools.values():
        if len(pool.flat) > 65535:
            sys.exit("gen_stick_font: too many steps")
    with open(args.cpp, "w") as f:
        f.write("// Generated by tools/gen_stick_font.py from the Hershey fonts futural.jhf,\n")
        f.write("// markers.jhf, symbolic.jhf and greek.jhf. Do not edit.\n")
        f.write('#include "hpgl/stick_font.h"\n\nnamespace StickFont {\n\n')
        for name, pool in pools.items():
            f.write("const int8_t k%sSteps[] = {\n" % name)
            flat = pool.flat
            for k in range(0, len(flat), 8):
                f.write("    " + " ".join("%d, %d, %d," % (op if op < 128 else op - 256, dx, dy)
                                         for op, dx, dy in flat[k:k + 8]) + "\n")
            f.write("};\nconst uint16_t k%sOffsets[kSets][kGlyphs] = {\n" % name)
            for table in offsets[name]:
                f.write("  {\n")
                write_rows(f, table, 12)
                f.write("  },\n")
            f.write("};\n\n")
        f.write("const uint8_t kAdvance[kSets][kGlyphs] = {\n")
        for table in advances:
            f.write("  {\n")
            write_rows(f, table, 16)
            f.write("  },\n")
        f.write("};\n\n}  // namespace StickFont\n")


if __name__ == "__main__":
    main()
