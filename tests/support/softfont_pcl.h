// PCL soft-font download streams written from the published PCL 5 font
// formats: bitmap font headers (formats 0 and 20) and bitmap characters
// (class 1 uncompressed, class 2 run-length compressed), from glyphs drawn as
// strings of '#' (black) and '.' (white).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace softfontpcl {

inline void Be16(std::string& s, uint32_t v) {
  s += static_cast<char>((v >> 8) & 0xFF);
  s += static_cast<char>(v & 0xFF);
}

inline std::string Esc(const std::string& body) { return "\x1b" + body; }

struct FontSpec {
  int format = 0;            // 0 or 20
  int descriptorSize = 64;   // 26 .. 68
  int fontType = 2;          // 256 codes
  int cellWidth = 40;
  int cellHeight = 50;
  int orientation = 0;
  int spacing = 1;           // proportional
  uint16_t symbolSet = 277;  // 8U
  int pitchQ = 120;          // quarter dots: 10 cpi at 300 dpi
  int heightQ = 200;         // quarter dots: 12 points at 300 dpi
  int style = 0;
  int strokeWeight = 0;
  uint16_t typeface = 4101;
  std::string name = "TESTFONT";
  int resX = 300, resY = 300;  // format 20
};

// ESC *c#D ESC )s#W with the descriptor.
inline std::string Header(int id, const FontSpec& f) {
  std::string d;
  Be16(d, static_cast<uint32_t>(f.descriptorSize));
  d += static_cast<char>(f.format);
  d += static_cast<char>(f.fontType);
  d += static_cast<char>((f.style >> 8) & 0xFF);
  d += '\0';
  Be16(d, static_cast<uint32_t>(f.cellHeight * 3 / 4));  // baseline
  Be16(d, static_cast<uint32_t>(f.cellWidth));
  Be16(d, static_cast<uint32_t>(f.cellHeight));
  d += static_cast<char>(f.orientation);
  d += static_cast<char>(f.spacing);
  Be16(d, f.symbolSet);
  Be16(d, static_cast<uint32_t>(f.pitchQ));
  Be16(d, static_cast<uint32_t>(f.heightQ));
  Be16(d, static_cast<uint32_t>(f.heightQ / 2));  // x-height
  d += '\0';                                      // width type
  d += static_cast<char>(f.style & 0xFF);
  d += static_cast<char>(f.strokeWeight);
  d += static_cast<char>(f.typeface & 0xFF);
  d += static_cast<char>(f.typeface >> 8);
  while (d.size() < 48) d += '\0';
  std::string name = f.name;
  name.resize(16, ' ');
  d += name;
  if (f.format == 20) {
    Be16(d, static_cast<uint32_t>(f.resX));
    Be16(d, static_cast<uint32_t>(f.resY));
  }
  d.resize(static_cast<size_t>(f.descriptorSize), '\0');
  return Esc("*c" + std::to_string(id) + "D") + Esc(")s" + std::to_string(d.size()) + "W") + d;
}

struct Glyph {
  std::vector<std::string> rows;  // '#' black
  int left = 0;
  int top = 0;
  int deltaQ = 0;  // escapement in quarter dots
  int Width() const { return rows.empty() ? 0 : static_cast<int>(rows[0].size()); }
  int Height() const { return static_cast<int>(rows.size()); }
  bool Black(int x, int y) const { return rows[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#'; }
};

inline std::string Descriptor(const Glyph& g, int charClass) {
  std::string d;
  d += '\x04';  // format
  d += '\0';    // continuation
  d += '\x0e';  // descriptor size
  d += static_cast<char>(charClass);
  d += '\0';  // orientation
  d += '\0';
  Be16(d, static_cast<uint16_t>(g.left));
  Be16(d, static_cast<uint16_t>(g.top));
  Be16(d, static_cast<uint32_t>(g.Width()));
  Be16(d, static_cast<uint32_t>(g.Height()));
  Be16(d, static_cast<uint16_t>(g.deltaQ));
  return d;
}

inline std::string Rows(const Glyph& g) {
  std::string out;
  const int bpr = (g.Width() + 7) / 8;
  for (int y = 0; y < g.Height(); ++y) {
    std::string row(static_cast<size_t>(bpr), '\0');
    for (int x = 0; x < g.Width(); ++x) {
      if (g.Black(x, y)) row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

// Class 2: per row group a repeat count, then white/black run lengths.
inline std::string Compressed(const Glyph& g) {
  std::string out;
  for (int y = 0; y < g.Height();) {
    int repeat = 0;
    while (y + repeat + 1 < g.Height() && g.rows[static_cast<size_t>(y + repeat + 1)] == g.rows[static_cast<size_t>(y)] &&
           repeat < 255) {
      ++repeat;
    }
    out += static_cast<char>(repeat);
    const std::string& row = g.rows[static_cast<size_t>(y)];
    bool black = false;
    int x = 0;
    while (x < g.Width()) {
      int run = 0;
      while (x + run < g.Width() && (row[static_cast<size_t>(x + run)] == '#') == black && run < 255) ++run;
      out += static_cast<char>(run);
      x += run;
      black = !black;
    }
    y += repeat + 1;
  }
  return out;
}

// ESC *c#E ESC (s#W with the character.
inline std::string Char(int code, const Glyph& g, bool compressed = false) {
  std::string data = Descriptor(g, compressed ? 2 : 1) + (compressed ? Compressed(g) : Rows(g));
  return Esc("*c" + std::to_string(code) + "E") + Esc("(s" + std::to_string(data.size()) + "W") + data;
}

}  // namespace softfontpcl
