#!/usr/bin/env python3
"""Writes a PCL job that downloads a TrueType font as a PCL soft font.

The layout is the published PCL 5 format for downloaded TrueType fonts: a
font header of format 15 (a 72-byte descriptor followed by data segments; the
"GT" segment holds a TrueType table directory with the global tables head,
hhea, hmtx, maxp, cvt, fpgm and prep, and a zero-length gdir entry that stands
for the glyph data) and one character of format 15, class 15 per code (the
glyph id and the glyph's data from the font's glyf table). Glyphs that a
composite glyph refers to are downloaded with the code 0xFFFF.

Usage: gen_ttf_softfont.py FONT.ttf OUT.pcl [--id N] [--first 32] [--last 126]
       [--text "..."] [--points 12] [--skip CHARS]

With --text the job also selects the font (by id), sets the point size and
prints the text; --skip leaves characters out of the download (a later job
may send them).
"""
import argparse
import struct
import sys


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


class TrueType:
    def __init__(self, data):
        self.data = data
        _, num = struct.unpack(">IH", data[:6])
        self.tables = {}
        for i in range(num):
            tag, _, off, length = struct.unpack(">4sIII", data[12 + 16 * i:28 + 16 * i])
            self.tables[tag.decode("latin-1")] = data[off:off + length]
        head = self.tables["head"]
        self.units_per_em = struct.unpack(">H", head[18:20])[0]
        self.long_loca = struct.unpack(">h", head[50:52])[0] == 1
        self.num_glyphs = struct.unpack(">H", self.tables["maxp"][4:6])[0]
        loca = self.tables["loca"]
        if self.long_loca:
            self.loca = list(struct.unpack(">%dI" % (self.num_glyphs + 1), loca[:4 * (self.num_glyphs + 1)]))
        else:
            self.loca = [2 * v for v in struct.unpack(">%dH" % (self.num_glyphs + 1), loca[:2 * (self.num_glyphs + 1)])]
        self.cmap = self._unicode_cmap()
        hhea = self.tables["hhea"]
        self.num_hmetrics = struct.unpack(">H", hhea[34:36])[0]

    def glyph(self, gid):
        return self.tables["glyf"][self.loca[gid]:self.loca[gid + 1]]

    def advance(self, gid):
        i = min(gid, self.num_hmetrics - 1)
        return struct.unpack(">H", self.tables["hmtx"][4 * i:4 * i + 2])[0]

    def components(self, gid):
        """Glyph ids that a composite glyph refers to."""
        g = self.glyph(gid)
        if len(g) < 10 or struct.unpack(">h", g[:2])[0] >= 0:
            return []
        out = []
        pos = 10
        while True:
            flags, comp = struct.unpack(">HH", g[pos:pos + 4])
            out.append(comp)
            pos += 4
            pos += 4 if flags & 0x0001 else 2
            if flags & 0x0008:
                pos += 2
            elif flags & 0x0040:
                pos += 4
            elif flags & 0x0080:
                pos += 8
            if not flags & 0x0020:
                break
        return out

    def _unicode_cmap(self):
        cmap = self.tables["cmap"]
        _, n = struct.unpack(">HH", cmap[:4])
        for i in range(n):
            pid, eid, off = struct.unpack(">HHI", cmap[4 + 8 * i:12 + 8 * i])
            if (pid, eid) in ((3, 1), (0, 3)) and struct.unpack(">H", cmap[off:off + 2])[0] == 4:
                return self._format4(cmap[off:])
        raise SystemExit("no Unicode cmap of format 4")

    @staticmethod
    def _format4(t):
        segs = struct.unpack(">H", t[6:8])[0] // 2
        ends = struct.unpack(">%dH" % segs, t[14:14 + 2 * segs])
        base = 16 + 2 * segs
        starts = struct.unpack(">%dH" % segs, t[base:base + 2 * segs])
        deltas = struct.unpack(">%dh" % segs, t[base + 2 * segs:base + 4 * segs])
        ro_at = base + 4 * segs
        ros = struct.unpack(">%dH" % segs, t[ro_at:ro_at + 2 * segs])
        out = {}
        for s in range(segs):
            for c in range(starts[s], ends[s] + 1):
                if c == 0xFFFF:
                    continue
                if ros[s] == 0:
                    g = (c + deltas[s]) & 0xFFFF
                else:
                    at = ro_at + 2 * s + ros[s] + 2 * (c - starts[s])
                    g = struct.unpack(">H", t[at:at + 2])[0]
                    if g:
                        g = (g + deltas[s]) & 0xFFFF
                if g:
                    out[c] = g
        return out


def table_directory(tables):
    """A TrueType table directory with its tables, offsets from its start."""
    tags = sorted(tables)
    n = len(tags)
    entry_selector = max(0, n.bit_length() - 1)
    search_range = 16 * (1 << entry_selector)
    out = struct.pack(">IHHHH", 0x00010000, n, search_range, entry_selector, 16 * n - search_range)
    offset = 12 + 16 * n
    body = b""
    for tag in tags:
        data = tables[tag]
        checksum = sum(struct.unpack(">%dI" % ((len(data) + 3) // 4), data + b"\0" * (-len(data) % 4))) & 0xFFFFFFFF
        out += struct.pack(">4sIII", tag.encode("latin-1"), checksum, offset + len(body) if data else 0, len(data))
        body += data + b"\0" * (-len(data) % 4)
    return out + body


def font_header(tt, first, last, symbol_set, font_type):
    space = tt.cmap.get(0x20, 0)
    d = b""
    d += be16(72)  # descriptor size
    d += bytes([15, font_type, 0, 0])  # format, font type, style MSB, reserved
    d += be16(0)  # baseline position
    d += be16(tt.units_per_em) + be16(tt.units_per_em)  # cell width and height
    d += bytes([0, 1])  # orientation, spacing (proportional)
    d += be16(symbol_set)
    d += be16(tt.advance(space))  # pitch: the space's advance in design units
    d += be16(0)  # height
    d += be16(tt.units_per_em // 2)  # x-height
    d += bytes([0, 0, 0])  # width type, style LSB, stroke weight
    d += bytes([5, 16])  # typeface 4101 (LSB, MSB)
    d += bytes([0, 0, 0, 0, 0])  # serif style, quality, placement, underline
    d += be16(0) + be16(0)  # text height and width
    d += be16(first) + be16(last)
    d += bytes([0, 0])  # pitch and height extended
    d += be16(tt.units_per_em * 7 // 10)  # cap height
    d += struct.pack(">I", 0)  # font number
    d += b"GEN SOFTFONT    "
    d += be16(tt.units_per_em)  # scale factor (design units per em)
    d += be16(0) + be16(0)  # master underline position and thickness
    d += bytes([1, 0])  # scaling technology TrueType, variety
    assert len(d) == 72
    keep = {}
    for tag in ("head", "hhea", "hmtx", "maxp", "cvt ", "fpgm", "prep"):
        if tag in tt.tables:
            keep[tag] = tt.tables[tag]
    keep["gdir"] = b""
    gt = table_directory(keep)
    if len(gt) > 0xFFFF:
        raise SystemExit("global TrueType data too large for one segment")
    segments = b"GT" + be16(len(gt)) + gt + be16(0xFFFF) + be16(0)
    data = d + segments
    data += bytes([0, (-sum(data[64:])) & 0xFF])  # reserved, checksum
    if len(data) > 32767:
        raise SystemExit("font header too large for one command")
    return data


def character(gid, glyph):
    body = be16(gid) + glyph
    return bytes([15, 0, 2, 15]) + be16(len(body) + 2) + body


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("font")
    ap.add_argument("out")
    ap.add_argument("--id", type=int, default=1)
    ap.add_argument("--first", type=int, default=32)
    ap.add_argument("--last", type=int, default=126)
    ap.add_argument("--text", default=None)
    ap.add_argument("--points", type=float, default=12)
    ap.add_argument("--skip", default="")
    ap.add_argument("--no-header", action="store_true", help="characters only (the font exists)")
    args = ap.parse_args()
    tt = TrueType(open(args.font, "rb").read())
    out = b"\x1b*c%dD" % args.id
    if not args.no_header:
        header = font_header(tt, args.first, args.last, 277, 1)
        out += b"\x1b)s%dW" % len(header) + header
    sent = set()
    components = []
    for code in range(args.first, args.last + 1):
        if chr(code) in args.skip:
            continue
        gid = tt.cmap.get(code, 0)
        if gid == 0:
            continue
        data = character(gid, tt.glyph(gid))
        out += b"\x1b*c%dE\x1b(s%dW" % (code, len(data)) + data
        sent.add(gid)
        components += tt.components(gid)
    while components:
        gid = components.pop()
        if gid in sent:
            continue
        sent.add(gid)
        components += tt.components(gid)
        data = character(gid, tt.glyph(gid))
        out += b"\x1b*c65535E\x1b(s%dW" % len(data) + data
    if args.text is not None:
        out += b"\x1b(%dX\x1b(s%gV" % (args.id, args.points) + args.text.encode("latin-1")
    with open(args.out, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    sys.exit(main())
