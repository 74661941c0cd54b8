#!/usr/bin/env python3
"""How far our text drifts from where groff placed it.

Takes groff's intermediate output of a -Tlj4 document (groff -Z -Tlj4 ...)
and converts the same document twice at 300 dpi with morvex:

  reference  every glyph placed at groff's own position (absolute cursor
             moves), so its ink is where groff's positions and metrics say;
  as sent    the way groff's LaserJet driver sends it: one absolute move
             at the start of a line, then relative moves only where the
             position groff wants differs from where the printer is after
             advancing through the previous glyph with groff's widths.

The difference between the two is what our advances add. For every word
the right end of its ink is found in both pages and compared; the report
gives, per font and per typeface, the number of words and the worst and
median deviation in dots (positive: our word ends to the right).

Words are printed in three passes (word number modulo 3), the others
invisible (white pattern, still advancing), so that neighbours never merge
even when the advances are badly off.

Usage: groff_advances.py --morvex build/bin/morvex doc.Z [doc.Z ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

LJ4 = "/usr/share/groff/current/font/devlj4/"
DPI = 300
RES = 1200
ROW_BYTES = 108 * DPI // 100
# grolj4 subtracts the printer's unprintable left offset on A4 portrait.
X_OFFSET = 284

FAMILY = [("UC", "Univers Condensed"), ("U", "Univers"), ("TNR", "Times New Roman"),
          ("T", "CG Times"), ("O", "CG Omega"), ("AO", "Antique Olive"),
          ("ALB", "Albertus"), ("A", "Arial"), ("G", "Garamond"), ("LG", "Letter Gothic"),
          ("CORONET", "Coronet"), ("CLARENDON", "Clarendon Condensed"),
          ("MARIGOLD", "Marigold"), ("C", "Courier"), ("SYMBOL", "Symbol"), ("S", "Symbol"),
          ("WINGDINGS", "Wingdings")]


def family_of(font):
    for prefix, name in FAMILY:
        if font in (prefix + s for s in ("", "R", "B", "I", "BI")):
            return name
    return font


class GroffFont:
    def __init__(self, name):
        self.name = name
        self.codes = {}
        self.widths = {}
        self.attrs = {}
        section = None
        last = None
        for line in open(LJ4 + name, encoding="latin-1"):
            f = line.split()
            if not f or f[0].startswith("#"):
                continue
            if f[0] in ("charset", "kernpairs"):
                section = f[0]
                continue
            if section is None:
                self.attrs[f[0]] = f[1] if len(f) > 1 else ""
            elif section == "charset":
                if f[1] == '"':
                    if last:
                        self.codes[f[0]], self.widths[f[0]] = last
                    continue
                last = (int(f[3]), int(f[1].split(",")[0]))
                self.codes[f[0]], self.widths[f[0]] = last
        self.unitwidth = 6350
        self.typeface = int(self.attrs.get("pcltypeface", 4099))
        self.style = int(self.attrs.get("pclstyle", 0))
        self.weight = int(self.attrs.get("pclweight", 0))
        self.proportional = int(self.attrs.get("pclproportional", 1))
        self.space = int(self.attrs.get("spacewidth", 0))

    def advance(self, name, size):
        return (self.widths.get(name, 0) * size + self.unitwidth // 2) // self.unitwidth


def parse_z(path):
    """Glyphs (page, font, size, x, y, name, advance, word) of a -Z file."""
    fonts_by_number = {}
    loaded = {}
    glyphs = []
    page = -1
    font = None
    size = 40
    x = y = 0
    word = 0
    expect = None  # where the next glyph of the same word would start

    def put(name, advance_now):
        nonlocal x, word, expect
        f = fonts_by_number.get(font)
        if f is None:
            return
        em = size * RES / 4 / 72
        if expect is None or expect[1] != y or abs(x - expect[0]) > 0.2 * em:
            word += 1
        w = f.advance(name, size)
        glyphs.append((page, f, size, x, y, name, w, word))
        expect = (x + w, y)
        if advance_now:
            x += w

    for line in open(path, encoding="latin-1"):
        line = line.rstrip("\n")
        i = 0
        while i < len(line):
            c = line[i]
            rest = line[i + 1:]
            if c in " \t":
                i += 1
                continue
            if c == "x":
                f = rest.split()
                if len(f) >= 3 and f[0] in ("font", "f"):
                    n, name = int(f[1]), f[2]
                    if name not in loaded and os.path.isfile(LJ4 + name):
                        loaded[name] = GroffFont(name)
                    if name in loaded:
                        fonts_by_number[n] = loaded[name]
                break
            if c in "DF#m":
                break
            if c == "p":
                page += 1
                x = y = 0
                expect = None
                word += 1
                break
            if c == "n":
                word += 1
                expect = None
                break
            if c == "w":
                word += 1
                expect = None
                i += 1
                continue
            if c in "fsHVhv":
                j = i + 1
                while j < len(line) and line[j] == " ":
                    j += 1
                k = j
                while k < len(line) and (line[k].isdigit() or line[k] == "-"):
                    k += 1
                v = int(line[j:k])
                if c == "f":
                    font = v
                elif c == "s":
                    size = v
                elif c == "H":
                    x = v
                elif c == "h":
                    x += v
                elif c == "V":
                    y = v
                else:
                    y += v
                i = k
                continue
            if c == "t":
                for ch in rest.split(" ")[0]:
                    put(ch, True)
                break
            if c == "u":
                f = rest.split()
                track = int(f[0])
                for ch in f[1]:
                    put(ch, True)
                    x += track
                break
            if c == "C":
                put(rest.split()[0], False)
                break
            if c == "c":
                put(rest[0], False)
                i += 2
                continue
            if c == "N":
                break
            if c.isdigit() and i + 2 < len(line):
                x += int(line[i:i + 2])
                put(line[i + 2], False)
                i += 3
                continue
            break
    return glyphs


def pcl(glyphs, mode, cls):
    """The PCL of one pass: mode "ref" or "sent"; words of number % 3 == cls shown."""
    out = [b"\x1bE\x1b&u1200D\x1b&l26A\x1b&l0O\x1b&l0E"]
    page = 0
    cur = None  # (font, size, set)
    cur_x = cur_y = None
    visible = True
    for (pg, f, size, x, y, name, w, word) in glyphs:
        code = f.codes.get(name)
        if code is None:
            continue
        while page < pg:
            out.append(b"\x0c")
            page += 1
            cur_x = cur_y = None
        symset = code >> 8
        if cur is None or cur[0] is not f or cur[1] != size:
            pts = size / 4
            if f.proportional:
                sel = "\x1b(s1p%gv%ds%db%dT" % (pts, f.style, f.weight, f.typeface)
            else:
                pitch = RES / (f.space * size / f.unitwidth)
                sel = "\x1b(s0p%.2fh%gv%ds%db%dT" % (pitch, pts, f.style, f.weight, f.typeface)
            out.append(sel.encode())
        if cur is None or cur[2] != symset:
            out.append(("\x1b(%d%c" % (symset // 32, chr((symset & 31) + 64))).encode())
        cur = (f, size, symset)
        show = word % 3 == cls
        if show != visible:
            out.append(b"\x1b*v0T" if show else b"\x1b*v1T")
            visible = show
        if mode == "ref" or cur_y != y or cur_x is None:
            out.append(("\x1b*p%dx%dY" % (x - X_OFFSET, y)).encode())
        elif x != cur_x:
            out.append(("\x1b*p%+dX" % (x - cur_x)).encode())
        out.append(bytes([code & 0xFF]))
        cur_x, cur_y = x + w, y
    out.append(b"\x0c\x1bE")
    return b"".join(out)


def render(morvex, data, work, name, pages=1):
    src = os.path.join(work, name + ".pcl")
    dst = os.path.join(work, name + ".raw")
    with open(src, "wb") as fh:
        fh.write(data)
    if os.path.exists(dst):
        os.remove(dst)
    r = subprocess.run([morvex, src, dst, "-d3"], capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("morvex failed on %s:\n%s" % (src, r.stdout + r.stderr))
    raw = open(dst, "rb").read()
    # Pages are as long as the paper; the document says how many there are.
    size = len(raw) // pages
    return [raw[p:p + size] for p in range(0, pages * size, size)]


class Ink:
    """Columns with ink of one page band, computed once per band."""

    def __init__(self, pages):
        self.pages = pages
        self.cache = {}

    def columns(self, page, y0, y1):
        key = (page, y0, y1)
        if key not in self.cache:
            cols = bytearray(ROW_BYTES)
            data = self.pages[page] if page < len(self.pages) else b""
            for y in range(max(y0, 0), min(y1, len(data) // ROW_BYTES)):
                row = data[y * ROW_BYTES:(y + 1) * ROW_BYTES]
                for i, b in enumerate(row):
                    cols[i] |= b
            self.cache[key] = cols
        return self.cache[key]

    def clusters(self, page, y0, y1, gap):
        """(first, last) ink columns of the runs of ink in a band that are
        separated by white gaps of gap columns or more."""
        cols = self.columns(page, y0, y1)
        out = []
        for x in range(len(cols) * 8):
            if cols[x >> 3] & (0x80 >> (x & 7)):
                if out and x - out[-1][1] < gap:
                    out[-1][1] = x
                else:
                    out.append([x, x])
        return out


def words_of(glyphs):
    words = {}
    for g in glyphs:
        words.setdefault(g[7], []).append(g)
    return [words[k] for k in sorted(words)]


def measure(morvex, zfile, work, results):
    glyphs = [g for g in parse_z(zfile) if g[1].codes.get(g[5]) is not None]
    words = words_of(glyphs)
    pages = glyphs[-1][0] + 1 if glyphs else 1
    # groff units to raster dots: the PCL origin sits at this dot.
    origin = offset(morvex, work)
    for cls in range(3):
        ref = Ink(render(morvex, pcl(glyphs, "ref", cls), work, "ref%d" % cls, pages))
        sent = Ink(render(morvex, pcl(glyphs, "sent", cls), work, "sent%d" % cls, pages))
        # The shown words of a line are separated by two hidden ones, so the
        # runs of ink of a line, in order, are its shown words in both pages.
        lines = {}
        for w in words:
            if w[0][7] % 3 == cls:
                lines.setdefault((w[0][0], w[0][4]), []).append(w)
        for (page, y), shown in lines.items():
            em = max(g[2] for w in shown for g in w) * DPI / 4 / 72
            base = y * DPI / RES + origin[1]
            y0, y1 = int(base - 0.8 * em), int(base + 0.3 * em)
            gap = max(int(0.9 * em), 8)
            r = ref.clusters(page, y0, y1, gap)
            s = sent.clusters(page, y0, y1, gap)
            for (r0, r1), (s0, s1) in zip(r, s):
                # The word that starts nearest to this run names the font.
                w = min(shown, key=lambda w: abs((w[0][3] - X_OFFSET) * DPI / RES + origin[0] - r0))
                results.setdefault(w[-1][1].name, []).append(s1 - r1)


_offset = None


def offset(morvex, work):
    """The dot at which PCL position (0, 0) lands: from a small rule."""
    global _offset
    if _offset is None:
        data = b"\x1bE\x1b&u1200D\x1b&l26A\x1b&l0O\x1b&l0E\x1b*p1200x1200Y\x1b*c40a40b0P\x0c"
        page = render(morvex, data, work, "origin")[0]
        for y in range(len(page) // ROW_BYTES):
            row = page[y * ROW_BYTES:(y + 1) * ROW_BYTES]
            if any(row):
                x = next(i * 8 + 7 - (b.bit_length() - 1) for i, b in enumerate(row) if b)
                _offset = (x - 300, y - 300)
                break
    return _offset


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--morvex", required=True)
    ap.add_argument("--keep", help="directory for the PCL and RAW files")
    ap.add_argument("zfiles", nargs="+")
    args = ap.parse_args()
    work = args.keep or tempfile.mkdtemp(prefix="groff_adv")
    os.makedirs(work, exist_ok=True)
    results = {}
    for z in args.zfiles:
        measure(os.path.abspath(args.morvex), z, work, results)
    families = {}
    for font, devs in results.items():
        families.setdefault(family_of(font), []).extend(devs)

    def line(name, devs):
        worst = max(devs, key=abs)
        med = statistics.median(abs(d) for d in devs)
        within = sum(1 for d in devs if abs(d) <= 1) * 100.0 / len(devs)
        print("%-22s %6d %7d %7.1f %7.1f%%" % (name, len(devs), worst, med, within))

    print("%-22s %6s %7s %7s %8s" % ("font", "words", "worst", "median", "<=1dot"))
    for font in sorted(results):
        line(font, results[font])
    print()
    print("%-22s %6s %7s %7s %8s" % ("typeface", "words", "worst", "median", "<=1dot"))
    for fam in sorted(families):
        line(fam, families[fam])


if __name__ == "__main__":
    main()
