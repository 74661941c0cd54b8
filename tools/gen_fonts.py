#!/usr/bin/env python3
"""Builds the resident-font directory and the symbol-set tables.

Writes, from the table of typefaces below:
  <fontdir>/IFMAP.DAT     the font index (version 5)
  <fontdir>/<font files>  copies of the Debian font files that serve the typefaces
  <fontdir>/plugin.ttf    the fallback font for characters a typeface lacks
  <cpp>                   the 39 PCL symbol sets as code -> Unicode tables (C++)
  <metrics>               the printer fonts' character advances by Unicode (C++)
  <cfg>                   a configuration file whose -F points at <fontdir>

Usage: gen_fonts.py --fontdir DIR --cpp FILE --metrics FILE --cfg FILE
The list of the files it reads is printed by --list-inputs (for the build).
"""
import argparse
import codecs
import os
import shutil
import struct
import sys

URW = "/usr/share/fonts/opentype/urw-base35/"
LIB = "/usr/share/fonts/truetype/liberation/"
DJV = "/usr/share/fonts/truetype/dejavu/"

# Kit font numbers that the interface treats specially; the kit layer maps them
# onto font files itself (src/kit/kit_fonts.cpp), so IFMAP.DAT names them by
# number and the files only need to be present in the directory.
KIT_NUMBERED = {
    93950: [URW + "NimbusMonoPS-Regular.otf", URW + "NimbusMonoPS-Bold.otf",
            URW + "NimbusMonoPS-Italic.otf", URW + "NimbusMonoPS-BoldItalic.otf"],
    92783: [DJV + "DejaVuSansMono.ttf", DJV + "DejaVuSansMono-Bold.ttf",
            DJV + "DejaVuSansMono-Oblique.ttf", DJV + "DejaVuSansMono-BoldOblique.ttf"],
    93777: [LIB + "LiberationMono-Regular.ttf", LIB + "LiberationMono-Bold.ttf",
            LIB + "LiberationMono-Italic.ttf", LIB + "LiberationMono-BoldItalic.ttf"],
}

SYMBOL = 19 * 32 + ord("M") - 64      # 19M
WINGDINGS = 579 * 32 + ord("L") - 64  # 579L

# (spacing, kit number or file, symbol set, typeface, style, weight)
# style: 0 upright, 1 italic, 4 condensed, 5 condensed italic
# weight: 0 medium, 1 demi, 3 bold, 4 extra bold
FONTS = [
    # Courier, Letter Gothic and the line printer: kit-numbered; their bold and
    # italic come from the same entry (the interface registers them).
    (0, 93950, 0, 4099, 0, 0),
    (0, 92783, 0, 4102, 0, 0),
    (0, 93777, 0, 0, 0, 0),
    # CG Times
    (1, URW + "NimbusRoman-Regular.otf", 0, 4101, 0, 0),
    (1, URW + "NimbusRoman-Bold.otf", 0, 4101, 0, 3),
    (1, URW + "NimbusRoman-Italic.otf", 0, 4101, 1, 0),
    (1, URW + "NimbusRoman-BoldItalic.otf", 0, 4101, 1, 3),
    # CG Omega
    (1, DJV + "DejaVuSans.ttf", 0, 4113, 0, 0),
    (1, DJV + "DejaVuSans-Bold.ttf", 0, 4113, 0, 3),
    (1, DJV + "DejaVuSans-Oblique.ttf", 0, 4113, 1, 0),
    (1, DJV + "DejaVuSans-BoldOblique.ttf", 0, 4113, 1, 3),
    # Coronet
    (1, URW + "Z003-MediumItalic.otf", 0, 4116, 1, 0),
    # Clarendon Condensed
    (1, DJV + "DejaVuSerifCondensed-Bold.ttf", 0, 4140, 4, 3),
    # Univers and Univers Condensed
    (1, URW + "NimbusSans-Regular.otf", 0, 4148, 0, 0),
    (1, URW + "NimbusSans-Bold.otf", 0, 4148, 0, 3),
    (1, URW + "NimbusSans-Italic.otf", 0, 4148, 1, 0),
    (1, URW + "NimbusSans-BoldItalic.otf", 0, 4148, 1, 3),
    (1, URW + "NimbusSansNarrow-Regular.otf", 0, 4148, 4, 0),
    (1, URW + "NimbusSansNarrow-Bold.otf", 0, 4148, 4, 3),
    (1, URW + "NimbusSansNarrow-Oblique.otf", 0, 4148, 5, 0),
    (1, URW + "NimbusSansNarrow-BoldOblique.otf", 0, 4148, 5, 3),
    # Antique Olive
    (1, URW + "URWGothic-Book.otf", 0, 4168, 0, 0),
    (1, URW + "URWGothic-Demi.otf", 0, 4168, 0, 3),
    (1, URW + "URWGothic-BookOblique.otf", 0, 4168, 1, 0),
    # Garamond
    (1, URW + "P052-Roman.otf", 0, 4197, 0, 0),
    (1, URW + "P052-Bold.otf", 0, 4197, 0, 3),
    (1, URW + "P052-Italic.otf", 0, 4197, 1, 0),
    (1, URW + "P052-BoldItalic.otf", 0, 4197, 1, 3),
    # Marigold
    (1, URW + "Z003-MediumItalic.otf", 0, 4297, 0, 0),
    # Albertus
    (1, URW + "C059-Roman.otf", 0, 4362, 0, 1),
    (1, URW + "C059-Bold.otf", 0, 4362, 0, 4),
    # Arial
    (1, LIB + "LiberationSans-Regular.ttf", 0, 16602, 0, 0),
    (1, LIB + "LiberationSans-Bold.ttf", 0, 16602, 0, 3),
    (1, LIB + "LiberationSans-Italic.ttf", 0, 16602, 1, 0),
    (1, LIB + "LiberationSans-BoldItalic.ttf", 0, 16602, 1, 3),
    # Times New Roman
    (1, LIB + "LiberationSerif-Regular.ttf", 0, 16901, 0, 0),
    (1, LIB + "LiberationSerif-Bold.ttf", 0, 16901, 0, 3),
    (1, LIB + "LiberationSerif-Italic.ttf", 0, 16901, 1, 0),
    (1, LIB + "LiberationSerif-BoldItalic.ttf", 0, 16901, 1, 3),
    # Symbol and Wingdings
    (1, URW + "StandardSymbolsPS.otf", SYMBOL, 16686, 0, 0),
    (1, URW + "D050000L.otf", WINGDINGS, 31402, 0, 0),
]

PLUGIN = DJV + "DejaVuSans.ttf"


def input_files():
    files = {PLUGIN}
    for spacing, src, *_ in FONTS:
        if isinstance(src, str):
            files.add(src)
    for paths in KIT_NUMBERED.values():
        files.update(paths)
    return sorted(files)


def write_ifmap(path):
    names = bytearray()
    offsets = {}
    entries = bytearray()
    for spacing, src, symset, typeface, style, weight in FONTS:
        if isinstance(src, str):
            base = os.path.basename(src)
            if base not in offsets:
                offsets[base] = len(names)
                names += base.encode("ascii") + b"\0"
            entries += struct.pack("<BBHiHBb", spacing, 1, symset, offsets[base],
                                   typeface, style, weight)
        else:
            entries += struct.pack("<BBHiHBb", spacing, 0, symset, src,
                                   typeface, style, weight)
    with open(path, "wb") as f:
        f.write(struct.pack("<BBH", 5, 0, len(FONTS)))
        f.write(entries)
        f.write(names)


# ---------------------------------------------------------------------------
# Symbol sets: (PCL name, kit code, table builder). Each builder returns 256
# Unicode values, 0 where the set has no character.

def ascii_part():
    t = [0] * 256
    for c in range(32, 127):
        t[c] = c
    return t


def from_codec(name, low=32):
    t = [0] * 256
    for c in range(low, 256):
        try:
            s = bytes([c]).decode(name)
        except UnicodeDecodeError:
            continue
        if len(s) == 1 and not (0x7F <= ord(s) < 0xA0) and ord(s) >= 32:
            t[c] = ord(s)
    return t


# The PC-8 graphics in the control-code range (the same pictures on every
# PC code page).
PC_GRAPHICS = [0, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8,
               0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4,
               0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192,
               0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC]


def pc_set(codec):
    t = from_codec(codec)
    for c in range(1, 32):
        t[c] = PC_GRAPHICS[c]
    t[127] = 0x2302
    return t


def iso646(changes):
    t = ascii_part()
    for c, u in changes.items():
        t[c] = u
    return t


def windows30():
    # Windows 3.0 Latin 1: ISO 8859-1 plus the two single quotes.
    t = from_codec("latin_1")
    t[0x91] = 0x2018
    t[0x92] = 0x2019
    return t


# Adobe StandardEncoding, the layout of the PS Text set.
STANDARD_UPPER = {
    0xA1: 0xA1, 0xA2: 0xA2, 0xA3: 0xA3, 0xA4: 0x2044, 0xA5: 0xA5, 0xA6: 0x192,
    0xA7: 0xA7, 0xA8: 0xA4, 0xA9: 0x27, 0xAA: 0x201C, 0xAB: 0xAB, 0xAC: 0x2039,
    0xAD: 0x203A, 0xAE: 0xFB01, 0xAF: 0xFB02, 0xB1: 0x2013, 0xB2: 0x2020,
    0xB3: 0x2021, 0xB4: 0xB7, 0xB6: 0xB6, 0xB7: 0x2022, 0xB8: 0x201A, 0xB9: 0x201E,
    0xBA: 0x201D, 0xBB: 0xBB, 0xBC: 0x2026, 0xBD: 0x2030, 0xBF: 0xBF, 0xC1: 0x60,
    0xC2: 0xB4, 0xC3: 0x2C6, 0xC4: 0x2DC, 0xC5: 0xAF, 0xC6: 0x2D8, 0xC7: 0x2D9,
    0xC8: 0xA8, 0xCA: 0x2DA, 0xCB: 0xB8, 0xCD: 0x2DD, 0xCE: 0x2DB, 0xCF: 0x2C7,
    0xD0: 0x2014, 0xE1: 0xC6, 0xE3: 0xAA, 0xE8: 0x141, 0xE9: 0xD8, 0xEA: 0x152,
    0xEB: 0xBA, 0xF1: 0xE6, 0xF5: 0x131, 0xF8: 0x142, 0xF9: 0xF8, 0xFA: 0x153,
    0xFB: 0xDF,
}


def ps_text():
    t = ascii_part()
    t[0x27] = 0x2019
    t[0x60] = 0x2018
    for c, u in STANDARD_UPPER.items():
        t[c] = u
    return t


# Adobe Symbol encoding (the Symbol set).
SYMBOL_LOW = {
    0x22: 0x2200, 0x24: 0x2203, 0x27: 0x220B, 0x2A: 0x2217, 0x2D: 0x2212,
    0x40: 0x2245, 0x5C: 0x2234, 0x5E: 0x22A5, 0x60: 0x203E, 0x7E: 0x223C,
}
SYMBOL_GREEK = "ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ"
SYMBOL_GREEK_LOWER = "αβχδεφγηιϕκλμνοπθρστυϖωξψζ"
SYMBOL_UPPER = [
    0x20AC, 0x3D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x192, 0x2663, 0x2666, 0x2665,
    0x2660, 0x2194, 0x2190, 0x2191, 0x2192, 0x2193, 0xB0, 0xB1, 0x2033, 0x2265,
    0xD7, 0x221D, 0x2202, 0x2022, 0xF7, 0x2260, 0x2261, 0x2248, 0x2026, 0x23D0,
    0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205,
    0x2229, 0x222A, 0x2283, 0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209,
    0x2220, 0x2207, 0xAE, 0xA9, 0x2122, 0x220F, 0x221A, 0x22C5, 0xAC, 0x2227,
    0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0xAE, 0xA9,
    0x2122, 0x2211, 0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7,
    0x23A8, 0x23A9, 0x23AA, 0, 0x232A, 0x222B, 0x2320, 0x23AE, 0x2321, 0x239E,
    0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0,
]


def symbol():
    t = ascii_part()
    for c, u in SYMBOL_LOW.items():
        t[c] = u
    for i, ch in enumerate(SYMBOL_GREEK):
        t[0x41 + i] = ord(ch)
    for i, ch in enumerate(SYMBOL_GREEK_LOWER):
        t[0x61 + i] = ord(ch)
    for i, u in enumerate(SYMBOL_UPPER):
        t[0xA0 + i] = u
    return t


# ITC Zapf Dingbats: the Unicode Dingbats block follows its layout; the
# characters that Unicode already had elsewhere sit at the holes.
ZAPF_HOLES = {0x25: 0x260E, 0x2A: 0x261B, 0x2B: 0x261E, 0x48: 0x2605, 0x6C: 0x25CF,
              0x6E: 0x25A0, 0x73: 0x25B2, 0x74: 0x25BC, 0x75: 0x25C6, 0x77: 0x25D7}


def dingbats():
    t = [0] * 256
    t[32] = 32
    for c in range(0x21, 0x7F):
        t[c] = ZAPF_HOLES.get(c, 0x2700 + c - 0x20)
    for c in range(0x80, 0x8E):  # the bracket ornaments
        t[c] = 0x2768 + c - 0x80
    for c in range(0xA1, 0xAC):
        t[c] = 0x2760 + c - 0xA0
    for c in range(0xAC, 0xB6):
        t[c] = 0x2460 + c - 0xAC
    for c in range(0xB6, 0xD4):
        t[c] = 0x2776 + c - 0xB6
    t[0xD4] = 0x2794
    t[0xD5] = 0x2192
    t[0xD6] = 0x2194
    t[0xD7] = 0x2195
    for c in range(0xD8, 0xF0):
        t[c] = 0x2798 + c - 0xD8
    for c in range(0xF1, 0xFF):
        t[c] = 0x27B1 + c - 0xF1
    return t


# Wingdings: each code mapped to the Unicode character that shows the same
# picture (Unicode 7 added most of them; where a face lacks one, the
# fallback font draws it).
WINGDINGS_MAP = {
    0x21: 0x1F589, 0x22: 0x2702, 0x23: 0x2701, 0x24: 0x1F453, 0x25: 0x1F56D,
    0x26: 0x1F56E, 0x27: 0x1F56F, 0x28: 0x1F57F, 0x29: 0x2706, 0x2A: 0x1F582,
    0x2B: 0x1F583, 0x2C: 0x1F4EA, 0x2D: 0x1F4EB, 0x2E: 0x1F4EC, 0x2F: 0x1F4ED,
    0x30: 0x1F4C1, 0x31: 0x1F4C2, 0x32: 0x1F4C4, 0x33: 0x1F5CF, 0x34: 0x1F5D0,
    0x35: 0x1F5C4, 0x36: 0x231B, 0x37: 0x1F5AE, 0x38: 0x1F5B0, 0x39: 0x1F5B2,
    0x3A: 0x1F5B3, 0x3B: 0x1F5B4, 0x3C: 0x1F5AB, 0x3D: 0x1F5AC, 0x3E: 0x2707,
    0x3F: 0x270D, 0x40: 0x1F58E, 0x41: 0x270C, 0x42: 0x1F44C, 0x43: 0x1F44D,
    0x44: 0x1F44E, 0x45: 0x261C, 0x46: 0x261E, 0x47: 0x261D, 0x48: 0x261F,
    0x49: 0x1F590, 0x4A: 0x263A, 0x4B: 0x1F610, 0x4C: 0x2639, 0x4D: 0x1F4A3,
    0x4E: 0x2620, 0x4F: 0x1F3F3, 0x50: 0x1F3F1, 0x51: 0x2708, 0x52: 0x263C,
    0x53: 0x1F4A7, 0x54: 0x2744, 0x55: 0x1F546, 0x56: 0x271E, 0x57: 0x1F548,
    0x58: 0x2720, 0x59: 0x2721, 0x5A: 0x262A, 0x5B: 0x262F, 0x5C: 0x0950,
    0x5D: 0x2638, 0x5E: 0x2648, 0x5F: 0x2649, 0x60: 0x264A, 0x61: 0x264B,
    0x62: 0x264C, 0x63: 0x264D, 0x64: 0x264E, 0x65: 0x264F, 0x66: 0x2650,
    0x67: 0x2651, 0x68: 0x2652, 0x69: 0x2653, 0x6A: 0x1F670, 0x6B: 0x1F675,
    0x6C: 0x25CF, 0x6D: 0x1F53E, 0x6E: 0x25A0, 0x6F: 0x25A1, 0x70: 0x1F790,
    0x71: 0x2751, 0x72: 0x2752, 0x73: 0x2B27, 0x74: 0x29EB, 0x75: 0x25C6,
    0x76: 0x2756, 0x77: 0x2B25, 0x78: 0x2327, 0x79: 0x2BB9, 0x7A: 0x2318,
    0x7B: 0x1F3F5, 0x7C: 0x1F3F6, 0x7D: 0x1F676, 0x7E: 0x1F677,
    0x80: 0x24EA, 0x8A: 0x24FF, 0x9F: 0x2022, 0xA0: 0x2022, 0xA1: 0x25CB,
    0xA2: 0x2B55, 0xA3: 0x1F786, 0xA4: 0x25C9, 0xA5: 0x25CE, 0xA6: 0x1F53F,
    0xA7: 0x25AA, 0xA8: 0x25FB, 0xA9: 0x1F7C2, 0xAA: 0x2726, 0xAB: 0x2605,
    0xAC: 0x2736, 0xAD: 0x2734, 0xAE: 0x2739, 0xAF: 0x2735, 0xB0: 0x2BD0,
    0xB1: 0x2316, 0xB2: 0x27E1, 0xB3: 0x2311, 0xB4: 0x2BD1, 0xB5: 0x272A,
    0xB6: 0x2730, 0xD5: 0x232B, 0xD6: 0x2326, 0xD8: 0x27A2, 0xDF: 0x2B05,
    0xE0: 0x2B95, 0xE1: 0x2B06, 0xE2: 0x2B07, 0xE8: 0x2794, 0xEF: 0x21E6,
    0xF0: 0x21E8, 0xF1: 0x21E7, 0xF2: 0x21E9, 0xF3: 0x2B04, 0xF4: 0x21F3,
    0xFB: 0x2717, 0xFC: 0x2713, 0xFD: 0x2612, 0xFE: 0x2611,
}


def wingdings():
    t = [0] * 256
    t[32] = 32
    for c in range(0x81, 0x8A):  # circled digits 1..9
        t[c] = 0x2460 + c - 0x81
    for c in range(0x8B, 0x95):  # negative circled digits 0..9
        t[c] = 0x24FF if c == 0x8B else 0x2776 + c - 0x8C
    for c, u in WINGDINGS_MAP.items():
        t[c] = u
    return t


# HP Legal: ASCII with the legal marks in place of brackets and braces.
LEGAL = {0x22: 0x2033, 0x27: 0x2032, 0x5B: 0xA7, 0x5C: 0xAE, 0x5D: 0xB6, 0x5E: 0xA2,
         0x60: 0xB0, 0x7B: 0xA9, 0x7C: 0x2021, 0x7D: 0x2122, 0x7E: 0x2014}

# Math-8: ASCII digits and letters with the common mathematical signs above.
MATH8_UPPER = {
    0xA1: 0x2260, 0xA2: 0x2264, 0xA3: 0x2265, 0xA4: 0xB1, 0xA5: 0x2213, 0xA6: 0xD7,
    0xA7: 0xF7, 0xA8: 0x2248, 0xA9: 0x2261, 0xAA: 0x221D, 0xAB: 0x221E, 0xAC: 0x2202,
    0xAD: 0x2207, 0xAE: 0x221A, 0xAF: 0x222B, 0xB0: 0x2211, 0xB1: 0x220F, 0xB2: 0x2208,
    0xB3: 0x2209, 0xB4: 0x2229, 0xB5: 0x222A, 0xB6: 0x2282, 0xB7: 0x2283, 0xB8: 0x2286,
    0xB9: 0x2287, 0xBA: 0x2205, 0xBB: 0x2200, 0xBC: 0x2203, 0xBD: 0xAC, 0xBE: 0x2227,
    0xBF: 0x2228, 0xC0: 0x2190, 0xC1: 0x2191, 0xC2: 0x2192, 0xC3: 0x2193, 0xC4: 0x2194,
    0xC5: 0x21D0, 0xC6: 0x21D2, 0xC7: 0x21D4, 0xC8: 0x2220, 0xC9: 0x22A5, 0xCA: 0x2032,
    0xCB: 0x2033, 0xCC: 0xB0, 0xCD: 0x2234, 0xCE: 0x2135, 0xCF: 0x2118,
}
for _i, _ch in enumerate("ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ"):
    MATH8_UPPER[0xD0 + _i] = ord(_ch)
for _i, _ch in enumerate("αβγδεζηθικλμνξοπρστυφχψω"):
    MATH8_UPPER[0xE8 + _i] = ord(_ch)


# DeskTop (7J) and Microsoft Publishing (6J): ASCII below, and above it the
# positions that the LaserJet metric files of groff's lj4 device document.
DESKTOP_UPPER = {168: 0x2105, 173: 0xFB01, 174: 0xFB02, 182: 0x25E6, 183: 0x25CB,
                 184: 0x25AA, 185: 0x25A0, 186: 0x25AB, 187: 0x25A1, 191: 0x2017,
                 192: 0x2212, 197: 0x2032, 198: 0x2033, 205: 0x2044, 217: 0x20A7,
                 218: 0x2113, 230: 0x133, 231: 0x132, 248: 0x2DA, 250: 0xAF, 253: 0xB7}
PUBLISHING = {36: 0x2074, 37: 0x2075, 38: 0x2077, 40: 0x2079, 41: 0x2070, 42: 0x2078,
              82: 0x211E, 94: 0x2076, 109: 0x2003, 110: 0x2002, 116: 0x2009,
              171: 0xFB00, 172: 0xFB03, 173: 0xFB04, 231: 0x13F, 239: 0x149, 247: 0x140}


def desktop():
    t = ascii_part()
    for c, u in DESKTOP_UPPER.items():
        t[c] = u
    return t


def publishing():
    t = ascii_part()
    for c, u in PUBLISHING.items():
        t[c] = u
    return t


def math8():
    t = ascii_part()
    for c, u in MATH8_UPPER.items():
        if c < 256:
            t[c] = u
    return t


def ascii_with(upper_table):
    t = ascii_part()
    for c in range(160, 256):
        t[c] = upper_table[c]
    return t


# ---------------------------------------------------------------------------
# Positions documented by groff's lj4 device: its metric files give, for every
# character, the PCL symbol set and code it is printed with, under groff's
# character name. groff's PostScript fonts turn those names into glyph names,
# and Adobe's glyph list (package aglfn) turns glyph names into Unicode.

GROFF = "/usr/share/groff/current/font/"
AGL = "/usr/share/aglfn/"


def read_charset(path):
    """(name, code, glyph name or None) of each charset line of a groff font."""
    out = []
    try:
        lines = open(path, encoding="latin-1").read().split("\n")
    except OSError:
        return out
    inside = False
    last = None
    for line in lines:
        if line.startswith("charset"):
            inside = True
            continue
        if not inside:
            continue
        f = line.split()
        if len(f) < 2:
            continue
        if f[1] == '"':
            if last is not None:
                out.append((f[0], last[1], last[2]))
            continue
        if len(f) >= 4:
            last = (f[0], f[3], f[4] if len(f) > 4 else None)
            out.append(last)
    return out


def glyph_unicode():
    table = {}
    for name in ("glyphlist.txt", "zapfdingbats.txt"):
        try:
            for line in open(AGL + name, encoding="utf-8"):
                if line.startswith("#") or ";" not in line:
                    continue
                glyph, codes = line.strip().split(";")[:2]
                codes = codes.split()
                if len(codes) == 1:
                    table.setdefault(glyph, int(codes[0], 16))
        except OSError:
            pass
    return table


def groff_name_unicode():
    """groff character name -> Unicode."""
    agl = glyph_unicode()
    names = {}
    if not os.path.isdir(GROFF + "devps"):
        return names
    for font in sorted(os.listdir(GROFF + "devps")):
        for name, _code, glyph in read_charset(GROFF + "devps/" + font):
            if glyph and glyph in agl:
                names.setdefault(name, agl[glyph])
    return names


def unicode_of(name, names):
    if name.startswith("u") and len(name) in (5, 6) and "_" not in name:
        try:
            return int(name[1:], 16)
        except ValueError:
            return 0
    if len(name) == 1:
        return ord(name)
    return names.get(name, 0)


def documented_positions():
    """{pcl set code: {char code: unicode}} from groff's lj4 metric files."""
    facts = {}
    lj4 = GROFF + "devlj4/"
    if not os.path.isdir(lj4):
        return facts
    names = groff_name_unicode()
    for font in sorted(os.listdir(lj4)):
        if not os.path.isfile(lj4 + font):
            continue
        for name, code, _glyph in read_charset(lj4 + font):
            if not code.isdigit():
                continue
            value = int(code)
            u = unicode_of(name, names)
            if u:
                facts.setdefault(value // 256, {}).setdefault(value % 256, u)
    return facts


def zapf_positions():
    """{code: unicode} of ITC Zapf Dingbats from groff's PostScript font."""
    agl = glyph_unicode()
    out = {}
    for _name, code, glyph in read_charset(GROFF + "devps/ZD"):
        if code.isdigit() and glyph in agl and int(code) < 256:
            out.setdefault(int(code), agl[glyph])
    return out


# Sets whose tables above are approximations: the documented positions
# replace them where they exist.
APPROXIMATE = {"5M", "6J", "6M", "7J", "8M", "13J", "14U", "15U"}


SETS = [
    ("8U", "R8", lambda: from_codec("hp_roman8")),
    ("10U", "PC", lambda: pc_set("cp437")),
    ("0U", "US", ascii_part),
    ("0N", "E1", lambda: from_codec("latin_1")),
    ("1U", "LG", lambda: iso646(LEGAL)),
    ("5M", "MS", math8),
    ("6J", "PB", publishing),
    ("6M", "VM", math8),
    ("7J", "DT", desktop),
    ("8M", "M8", math8),
    ("9U", "WO", windows30),
    ("10J", "TS", ps_text),
    ("11U", "PD", lambda: pc_set("cp865")),
    ("12U", "PM", lambda: pc_set("cp850")),
    ("13J", "VI", lambda: ascii_with(from_codec("hp_roman8"))),
    ("14U", "VU", lambda: ascii_with(from_codec("hp_roman8"))),
    ("15U", "PI", dingbats),
    ("9L", "DV", dingbats),
    ("10L", "DS", dingbats),
    ("11L", "D1", dingbats),
    ("12L", "D2", dingbats),
    ("13L", "D3", dingbats),
    ("2N", "E2", lambda: from_codec("iso8859_2")),
    ("5N", "E5", lambda: from_codec("iso8859_9")),
    ("12J", "MC", lambda: from_codec("mac_roman")),
    ("17U", "PE", lambda: pc_set("cp852")),
    ("9T", "PT", lambda: pc_set("cp857")),
    ("19U", "W1", lambda: from_codec("cp1252")),
    ("9E", "WE", lambda: from_codec("cp1250")),
    ("5T", "WT", lambda: from_codec("cp1254")),
    ("0D", "DN", lambda: iso646({0x5B: 0xC6, 0x5C: 0xD8, 0x5D: 0xC5, 0x7B: 0xE6,
                                 0x7C: 0xF8, 0x7D: 0xE5, 0x7E: 0x203E})),
    ("1F", "FR", lambda: iso646({0x23: 0xA3, 0x40: 0xE0, 0x5B: 0xB0, 0x5C: 0xE7,
                                 0x5D: 0xA7, 0x7B: 0xE9, 0x7C: 0xF9, 0x7D: 0xE8,
                                 0x7E: 0xA8})),
    ("1G", "GR", lambda: iso646({0x40: 0xA7, 0x5B: 0xC4, 0x5C: 0xD6, 0x5D: 0xDC,
                                 0x7B: 0xE4, 0x7C: 0xF6, 0x7D: 0xFC, 0x7E: 0xDF})),
    ("0I", "IT", lambda: iso646({0x23: 0xA3, 0x40: 0xA7, 0x5B: 0xB0, 0x5C: 0xE7,
                                 0x5D: 0xE9, 0x60: 0xF9, 0x7B: 0xE0, 0x7C: 0xF2,
                                 0x7D: 0xE8, 0x7E: 0xEC})),
    ("1E", "UK", lambda: iso646({0x23: 0xA3})),
    ("2S", "SP", lambda: iso646({0x23: 0xA3, 0x40: 0xA7, 0x5B: 0xA1, 0x5C: 0xD1,
                                 0x5D: 0xBF, 0x7B: 0xB0, 0x7C: 0xF1, 0x7D: 0xE7})),
    ("0S", "SW", lambda: iso646({0x24: 0xA4, 0x40: 0xC9, 0x5B: 0xC4, 0x5C: 0xD6,
                                 0x5D: 0xC5, 0x5E: 0xDC, 0x60: 0xE9, 0x7B: 0xE4,
                                 0x7C: 0xF6, 0x7D: 0xE5, 0x7E: 0xFC})),
    ("19M", "AS", symbol),
    ("579L", "WD", wingdings),
]


def pcl_code(name):
    return int(name[:-1]) * 32 + ord(name[-1]) - 64


def build_tables():
    facts = documented_positions()
    zapf = zapf_positions()
    tables = []
    for name, kit_code, build in SETS:
        table = build()
        code = pcl_code(name)
        if kit_code in ("DV", "DS", "D1", "D2", "D3") and zapf:
            for c, u in zapf.items():
                table[c] = u
        known = facts.get(code, {})
        if name == "6M":
            known = facts.get(pcl_code("8M"), {})
        for c, u in known.items():
            if name in APPROXIMATE or table[c] == 0:
                table[c] = u
        if name in ("8M", "6M") and known:
            # Math-8 keeps Greek at the letter positions: nothing of ASCII
            # survives where the documented table is silent.
            for c in range(33, 127):
                if c not in known:
                    table[c] = 0
        tables.append((name, kit_code, table))
    return tables


def write_cpp(path):
    assert len(SETS) == 39
    out = []
    out.append("// Generated by tools/gen_fonts.py: the PCL symbol sets as tables from")
    out.append("// character code to Unicode (0 = the set has no character there).")
    out.append('#include "kit/symbol_sets.h"')
    out.append("")
    out.append("namespace kit {")
    out.append("")
    out.append("const SymbolSetTable kSymbolSets[kSymbolSetCount] = {")
    for name, kit_code, table in build_tables():
        assert len(table) == 256
        out.append(f'  {{{pcl_code(name)}, "{kit_code}", {{')
        for row in range(0, 256, 8):
            out.append("    " + ", ".join(f"0x{u:05X}" for u in table[row:row + 8]) + ",")
        out.append("  }},")
    out.append("};")
    out.append("")
    out.append("}  // namespace kit")
    text = "\n".join(out) + "\n"
    # Rewrite only on change so that the build does not recompile needlessly.
    if os.path.exists(path) and open(path).read() == text:
        return
    with open(path, "w") as f:
        f.write(text)


# ---------------------------------------------------------------------------
# Printer font metrics: each proportional font description of groff's lj4
# device gives, for one resident typeface and style, the advance of every
# character by groff name in 1/(unitwidth / sizescale) point at res units per
# inch, the PCL typeface number, style and weight. The tables key the
# advances by Unicode in 1/8782 em, the kit's escapement unit.

KIT_EM = 8782


def read_desc():
    desc = {"res": 1200, "unitwidth": 6350, "sizescale": 4}
    try:
        for line in open(GROFF + "devlj4/DESC", encoding="latin-1"):
            f = line.split()
            if len(f) == 2 and f[0] in desc:
                desc[f[0]] = int(f[1])
    except OSError:
        pass
    return desc


def read_metric_font(path):
    """(header {key: value}, [(names, width, code)]) of one lj4 font file;
    names lists the entry's own name first, then its aliases."""
    header = {}
    entries = []
    section = None
    for line in open(path, encoding="latin-1"):
        f = line.split()
        if not f or f[0].startswith("#"):
            continue
        if f[0] in ("charset", "kernpairs", "kernpair"):
            section = f[0]
            continue
        if section is None:
            header[f[0]] = f[1] if len(f) > 1 else ""
        elif section == "charset" and len(f) >= 2:
            if f[1] == '"':
                if entries:
                    entries[-1][0].append(f[0])
            elif len(f) >= 4:
                entries.append(([f[0]], int(f[1].split(",")[0]), f[3]))
    return header, entries


def printer_metrics():
    """[(font name, typeface, style, weight, {unicode: escapement})] for the
    proportional fonts of groff's lj4 device."""
    lj4 = GROFF + "devlj4/"
    if not os.path.isdir(lj4):
        return []
    desc = read_desc()
    em = desc["unitwidth"] / desc["sizescale"] * desc["res"] / 72.0
    names = groff_name_unicode()
    sets = {pcl_code(name): table for name, _kit, table in build_tables()}
    fonts = {}
    for font in sorted(os.listdir(lj4)):
        if font in ("DESC",) or not os.path.isfile(lj4 + font):
            continue
        try:
            header, entries = read_metric_font(lj4 + font)
        except (OSError, ValueError):
            continue
        if header.get("pclproportional") != "1" or "pcltypeface" not in header:
            continue
        widths = {}
        # The character the kit prints for the entry's code first (so that a
        # code whose picture another table names differently still finds its
        # advance), then the entry's glyph name, then its aliases.
        for rank in (0, 1, 2):
            for entry_names, width, code in entries:
                if rank == 0:
                    table = sets.get(int(code) // 256) if code.isdigit() else None
                    found = [table[int(code) % 256]] if table else []
                else:
                    found = [unicode_of(n, names) for n in
                             (entry_names[:1] if rank == 1 else entry_names[1:])]
                for u in found:
                    if u and u not in widths:
                        widths[u] = int(width * KIT_EM / em + 0.5)
        if "spacewidth" in header and 32 not in widths:
            widths[32] = int(int(header["spacewidth"]) * KIT_EM / em + 0.5)
        key = (int(header["pcltypeface"]), int(header.get("pclstyle", 0)),
               int(header.get("pclweight", 0)))
        fonts.setdefault(key, []).append((font, widths))
    out = []
    for key in sorted(fonts):
        # Two descriptions of one typeface and style (groff's special font
        # S shares CG Times' numbers): the first by name is the font, the
        # others only add the characters it lacks.
        parts = sorted(fonts[key], key=lambda p: (p[0] == "S", p[0]))
        name, widths = parts[0]
        merged = dict(widths)
        for _other, more in parts[1:]:
            for u, w in more.items():
                merged.setdefault(u, w)
        out.append((name, key[0], key[1], key[2], merged))
    return out


def write_metrics(path):
    fonts = printer_metrics()
    out = []
    out.append("// Generated by tools/gen_fonts.py from groff's LaserJet 4 font descriptions:")
    out.append("// the character advances of the printer's proportional typefaces, by Unicode,")
    out.append("// in 1/8782 em.")
    out.append('#include "kit/printer_metrics.h"')
    out.append("")
    out.append("namespace kit {")
    out.append("namespace {")
    out.append("")
    for name, _tf, _st, _wt, widths in fonts:
        out.append(f"const MetricWidth kWidths{name}[] = {{")
        items = sorted(widths.items())
        for row in range(0, len(items), 6):
            out.append("    " + " ".join(f"{{0x{u:04X}, {w}}}," for u, w in items[row:row + 6]))
        out.append("};")
    out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append("const PrinterMetrics kPrinterMetrics[] = {")
    for name, tf, st, wt, widths in fonts:
        out.append(f'    {{{tf}, {st}, {wt}, "{name}", kWidths{name}, {len(widths)}}},')
    out.append('    {0, 0, 0, "", nullptr, 0},')
    out.append("};")
    out.append(f"const int kPrinterMetricsCount = {len(fonts)};")
    out.append("")
    out.append("}  // namespace kit")
    text = "\n".join(out) + "\n"
    if os.path.exists(path) and open(path).read() == text:
        return
    with open(path, "w") as f:
        f.write(text)


def assemble(fontdir):
    os.makedirs(fontdir, exist_ok=True)
    missing = [p for p in input_files() if not os.path.exists(p)]
    if missing:
        sys.stderr.write("gen_fonts: font files missing (install the font packages, "
                         "make deps):\n  " + "\n  ".join(missing) + "\n")
        sys.exit(1)
    for src in input_files():
        dst = os.path.join(fontdir, os.path.basename(src))
        if not os.path.exists(dst) or os.path.getmtime(dst) < os.path.getmtime(src):
            shutil.copyfile(src, dst)
    shutil.copyfile(PLUGIN, os.path.join(fontdir, "plugin.ttf"))
    write_ifmap(os.path.join(fontdir, "IFMAP.DAT"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--fontdir")
    ap.add_argument("--cpp")
    ap.add_argument("--metrics")
    ap.add_argument("--cfg")
    ap.add_argument("--list-inputs", action="store_true")
    args = ap.parse_args()
    if args.list_inputs:
        print(";".join(input_files()))
        return
    if args.cpp:
        os.makedirs(os.path.dirname(os.path.abspath(args.cpp)), exist_ok=True)
        write_cpp(args.cpp)
    if args.metrics:
        os.makedirs(os.path.dirname(os.path.abspath(args.metrics)), exist_ok=True)
        write_metrics(args.metrics)
    if args.fontdir:
        assemble(args.fontdir)
    if args.cfg:
        with open(args.cfg, "w") as f:
            f.write("-F" + os.path.abspath(args.fontdir) + "/\n")


if __name__ == "__main__":
    main()
