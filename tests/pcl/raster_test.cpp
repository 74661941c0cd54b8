// Raster graphics, rectangles and patterns end to end: small PCL jobs made
// here, converted by the morvex executable to RAW and looked at pixel by pixel.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>
#include <vector>

#include "support/raster_rows.h"
#include "support/run_morvex.h"
#include "support/softfont_pcl.h"

namespace {

using testsupport::RunMorvex;
using testsupport::ScratchDir;

struct Raw {
  int exitCode = -1;
  std::string output;
  std::string bytes;
  int rowBytes = 216;
  bool Black(int c, int r) const {
    size_t i = static_cast<size_t>(r) * rowBytes + c / 8;
    return i < bytes.size() && (static_cast<uint8_t>(bytes[i]) & (0x80 >> (c % 8))) != 0;
  }
  int Count(int c0, int r0, int c1, int r1) const {
    int n = 0;
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c) n += Black(c, r);
    return n;
  }
  // The bounding box of the black pixels: left, top, right, bottom (exclusive).
  std::vector<int> Box() const {
    int rows = static_cast<int>(bytes.size()) / rowBytes;
    int l = 1 << 30, t = 1 << 30, r = -1, b = -1;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < rowBytes * 8; ++x)
        if (Black(x, y)) {
          l = std::min(l, x);
          t = std::min(t, y);
          r = std::max(r, x + 1);
          b = std::max(b, y + 1);
        }
    return {l, t, r, b};
  }
};

Raw Convert(const std::string& pcl, std::vector<std::string> switches = {}) {
  ScratchDir dir;
  testsupport::WriteFile(dir.File("in.pcl"), pcl);
  // Pattern files go to the scratch directory.
  std::vector<std::string> args = {"in.pcl", "out.raw", "-P./"};
  args.insert(args.end(), switches.begin(), switches.end());
  testsupport::RunResult run = RunMorvex(args, dir.path());
  Raw raw;
  raw.exitCode = run.exitCode;
  raw.output = run.output;
  if (testsupport::FileExists(dir.File("out.raw"))) raw.bytes = testsupport::ReadFile(dir.File("out.raw"));
  for (const std::string& s : switches)
    if (s == "-d3") raw.rowBytes = 324;
  return raw;
}

// Converts two jobs with one switch; both succeed and draw the same image,
// which has more than minBlack black pixels.
void ExpectSameImage(const std::string& first, const std::string& second, const std::string& option,
                     int minBlack) {
  Raw a = Convert(first, {option});
  Raw b = Convert(second, {option});
  ASSERT_EQ(a.exitCode, 0) << a.output;
  ASSERT_EQ(b.exitCode, 0) << b.output;
  int black = 0;
  for (char c : b.bytes) black += std::popcount(static_cast<uint8_t>(c));
  ASSERT_GT(black, minBlack);
  EXPECT_TRUE(a.bytes == b.bytes);
}

const std::string kEsc = "\x1b";
std::string Row(const std::string& data) { return testsupport::RasterRow(data); }

TEST(RasterEndToEnd, RowsAtPageResolutionAdvanceOneRowEach) {
  std::string job = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*t300R" + kEsc + "*r1A";
  for (int i = 0; i < 10; ++i) job += Row(std::string(2, i % 2 ? '\xFF' : '\x0F'));
  job += kEsc + "*rB\f";
  Raw raw = Convert(job, {"-d3"});
  ASSERT_EQ(raw.exitCode, 0) << raw.output;
  std::vector<int> box = raw.Box();
  EXPECT_EQ(box[3] - box[1], 10);
  EXPECT_EQ(box[2] - box[0], 16);
  EXPECT_EQ(raw.Count(0, 0, 2592, 4000), 5 * 16 + 5 * 8);
  EXPECT_EQ(raw.output.find("Invalid"), std::string::npos);
}

TEST(RasterEndToEnd, LowResolutionRowsArePlacedSeveralTimes) {
  // 75 dpi on a 200-dpi page: each pixel 3 (or 2) dots wide, each row 2.67 rows.
  std::string job = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*t75R" + kEsc + "*r1A" + Row("\x80") + Row("\x80") +
                    Row("\x80") + kEsc + "*rB\f";
  for (const char* mode : {"-r", "-r-"}) {
    Raw raw = Convert(job, {mode});
    ASSERT_EQ(raw.exitCode, 0) << raw.output;
    std::vector<int> box = raw.Box();
    EXPECT_EQ(box[2] - box[0], 3) << mode;
    EXPECT_EQ(box[3] - box[1], 8) << mode;  // three rows of 2.67 page rows
  }
}

TEST(RasterEndToEnd, SourceWidthHeightAndCompressions) {
  std::string job = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*t300R" + kEsc + "*r2S" + kEsc + "*r3T" + kEsc +
                    "*r1A";
  for (int i = 0; i < 5; ++i) job += Row("\xFF\xFF");
  job += kEsc + "*rB";
  // Run-length, PackBits, delta row (after a Y offset the seed is white) and
  // adaptive with a duplicate and an empty row.
  job += kEsc + "*p300x600Y" + kEsc + "*r1A" + kEsc + "*b1M" + Row(std::string("\x01\xF0", 2));
  job += kEsc + "*b2M" + Row(std::string("\xFE\x0F\x00\xAA", 4));
  job += kEsc + "*b3M" + kEsc + "*b2Y" + Row(std::string("\x20\x81\x82\x83", 4));
  job += kEsc + "*b5M" + Row(std::string("\x00\x00\x01\xC3\x05\x00\x02\x04\x00\x01\x05\x00\x01", 13));
  job += kEsc + "*rB\f";
  Raw raw = Convert(job, {"-d3"});
  ASSERT_EQ(raw.exitCode, 0) << raw.output;
  std::vector<int> box = raw.Box();
  // Two pixels wide, three rows: the last two rows neither drawn nor moving.
  EXPECT_EQ(raw.Count(0, 0, 2592, box[1] + 10), 6);

  int y = 0;
  for (int r = box[1] + 10; r < 4000 && y == 0; ++r)
    if (raw.Count(0, r, 2592, r + 1) > 0) y = r;
  ASSERT_GT(y, 0);
  int x = box[0];
  auto bits = [&](int r, int n) {
    std::string s;
    for (int c = 0; c < n; ++c) s += raw.Black(x + c, r) ? '#' : '.';
    return s;
  };
  EXPECT_EQ(bits(y, 16), "####....####....");  // run-length: F0 twice
  EXPECT_EQ(bits(y + 1, 32), "....####....####....#####.#.#.#.");  // PackBits: 0F x 3, AA
  EXPECT_EQ(bits(y + 4, 24), "#......##.....#.........");  // delta row from a white seed, 2 rows lower
  EXPECT_EQ(bits(y + 5, 8), "##....##");               // adaptive method 0: C3
  EXPECT_EQ(bits(y + 6, 8), "##....##");               // duplicated twice
  EXPECT_EQ(bits(y + 7, 8), "##....##");
  EXPECT_EQ(bits(y + 8, 8), "........");               // one empty row
  EXPECT_EQ(bits(y + 9, 8), "........");               // the empty row cleared the kept row
}

// Delta rows replace bytes of the previous row in place: several bytes at an
// offset, a long offset with its extra byte, and a replacement that runs past
// the end of the data (cut to the bytes that are there).
TEST(RasterEndToEnd, DeltaRowsBuildOnTheSeedRow) {
  std::string job = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*t300R" + kEsc + "*r1A" + kEsc + "*b3M";
  job += Row(std::string("\x40\xAA\xBB\xCC", 4));       // 3 bytes at 0
  job += Row(std::string("\x21\x0F\xF0", 3));            // 2 bytes at 1
  job += Row(std::string("\x1F\x02\x81", 3));            // 1 byte at 31 + 2
  job += Row(std::string("\xE0\x01\x02", 3));            // 8 bytes at 0, only 2 sent
  job += kEsc + "*rB\f";
  Raw raw = Convert(job, {"-d3"});
  ASSERT_EQ(raw.exitCode, 0) << raw.output;
  std::vector<int> box = raw.Box();
  auto bits = [&](int r, int c0, int n) {
    std::string s;
    for (int c = 0; c < n; ++c) s += raw.Black(box[0] + c0 + c, box[1] + r) ? '#' : '.';
    return s;
  };
  EXPECT_EQ(bits(0, 0, 24), "#.#.#.#.#.###.####..##..");
  EXPECT_EQ(bits(1, 0, 24), "#.#.#.#.....########....");
  EXPECT_EQ(bits(2, 0, 24), "#.#.#.#.....########....");
  EXPECT_EQ(bits(2, 264, 8), "#......#");
  EXPECT_EQ(bits(3, 0, 24), ".......#......#.####....");
  EXPECT_EQ(bits(3, 264, 8), "#......#");
}

// The first raster graphic of a run starts from a white seed row, whatever
// used the shared buffer the raster rows are built in before: a macro being
// recorded, a downloaded character turned for the print direction. Its
// first delta row replaces one byte and is white everywhere else.
TEST(RasterEndToEnd, FirstGraphicStartsFromAWhiteSeedRow) {
  const std::string macro = kEsc + "&f7Y" + kEsc + "&f0X" + std::string(200, '\xFF') + kEsc + "&f1X";
  softfontpcl::Glyph box;
  box.rows.assign(40, std::string(40, '#'));
  box.top = 39;
  box.deltaQ = 4 * 44;
  const std::string glyph = softfontpcl::Header(1, softfontpcl::FontSpec()) + softfontpcl::Char('A', box) +
                            kEsc + "(1X" + kEsc + "*p300x100Y" + kEsc + "&a90PA" + kEsc + "&a0P";
  for (const std::string& before : {macro, glyph}) {
    std::string job = kEsc + "E" + before + kEsc + "*p300x600Y" + kEsc + "*t300R" + kEsc + "*r1A" + kEsc + "*b3M";
    job += Row(std::string("\x10\xC3", 2));  // one byte at 16
    job += kEsc + "*rB\f";
    Raw raw = Convert(job, {"-d3", "-S./"});
    ASSERT_EQ(raw.exitCode, 0) << raw.output;
    // Below the character at the top: the four pixels of that byte alone.
    const int rows = static_cast<int>(raw.bytes.size()) / raw.rowBytes;
    int count = 0, first = -1, last = -1;
    for (int r = 400; r < rows; ++r) {
      for (int c = 0; c < 8 * raw.rowBytes; ++c) {
        if (!raw.Black(c, r)) continue;
        ++count;
        if (first < 0) first = c;
        last = c;
      }
    }
    EXPECT_EQ(count, 4);
    EXPECT_LT(last - first, 8);
  }
}

// Downloaded characters printed while a raster graphic is active (after its
// start, before its first row), turned for the print direction or halved
// for fax standard resolution, and a macro defined there, are made ready or
// gathered in buffers of their own: the graphic's seed row stays white, and
// its first delta row, which replaces one byte, draws what it draws without
// them.
TEST(RasterEndToEnd, WhatComesInsideAGraphicLeavesItsSeedRow) {
  softfontpcl::Glyph box;
  box.rows.assign(40, std::string(40, '#'));
  box.top = 39;
  box.deltaQ = 4 * 44;
  const std::string font = softfontpcl::Header(1, softfontpcl::FontSpec()) + softfontpcl::Char('A', box) + kEsc + "(1X";
  struct Case {
    const char* name;
    std::string inside;
    std::vector<std::string> switches;
    int below;  // the first output row clear of the character
  } cases[] = {
      {"turned", kEsc + "&a90PA" + kEsc + "&a0P", {"-d3", "-S./"}, 400},
      {"halved", "A", {"-S./", "-MS"}, 120},
      {"macro", kEsc + "&f7Y" + kEsc + "&f0X" + std::string(200, '\xFF') + kEsc + "&f1X", {"-d3", "-S./", "-M./"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> pixels[2];
    int above = 0;
    for (int withText = 0; withText < 2; ++withText) {
      std::string job = kEsc + "E" + font + kEsc + "*p300x600Y" + kEsc + "*t300R" + kEsc + "*r1A" + kEsc +
                        "*p300x100Y" + (withText ? c.inside : "") + kEsc + "*p300x600Y" + kEsc + "*b3M";
      job += Row(std::string("\x10\xC3", 2));  // one byte at 16
      job += kEsc + "*rB\f";
      Raw raw = Convert(job, c.switches);
      ASSERT_EQ(raw.exitCode, 0) << raw.output;
      const int rows = static_cast<int>(raw.bytes.size()) / raw.rowBytes;
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < 8 * raw.rowBytes; ++x) {
          if (!raw.Black(x, r)) continue;
          if (r < c.below)
            above += withText;
          else
            pixels[withText].push_back(r * 8 * raw.rowBytes + x);
        }
      }
    }
    if (c.below > 0) {
      EXPECT_GT(above, 0) << "the character is printed";
    }
    EXPECT_FALSE(pixels[0].empty());
    EXPECT_EQ(pixels[1], pixels[0]);
  }
}

// Delta-row commands of every length, at every offset (extended ones too),
// overlapping earlier commands and cut short at the end of a row, against
// the same rows sent unencoded.
TEST(RasterEndToEnd, DeltaRowCommandsMatchUnencodedRows) {
  std::mt19937 random(7);
  const std::string head = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*t300R";
  std::string joined = head + kEsc + "*r1A" + kEsc + "*b3M";
  std::string alone = head;
  std::string seed;
  for (int r = 0; r < 150; ++r) {
    std::string data;
    size_t pos = 0;
    const int commands = static_cast<int>(random() % 12);
    for (int c = 0; c < commands; ++c) {
      const uint32_t replace = 1 + random() % 8;
      uint32_t offset = random() % 4 == 0 ? 25 + random() % 300 : random() % 12;
      if (random() % 5 == 0 && pos > 0) offset = 0;  // right after the last one
      const bool last = c == commands - 1;
      // The last command of some rows sends fewer bytes than it announces.
      const uint32_t sent = last && random() % 3 == 0 ? static_cast<uint32_t>(random() % replace) : replace;
      pos += offset;
      std::string bytes;
      for (uint32_t i = 0; i < sent; ++i) {
        const char v = static_cast<char>(random());
        bytes += v;
        if (seed.size() <= pos) seed.resize(pos + 1, '\0');
        seed[pos++] = v;
      }
      data += testsupport::DeltaCommand(offset, bytes, replace);
      if (sent < replace) break;
    }
    joined += Row(data);
    alone += kEsc + "*r1A" + Row(seed) + kEsc + "*rB";
  }
  joined += kEsc + "*rB";
  ExpectSameImage(joined + "\f", alone + "\f", "-d3", 5000);
}

// Rows sent back to back are taken without a round through the parser; rows
// in any other form go through it. Every form, with buffers so small that
// sequences straddle the refills, draws the same page as plain transfers.
TEST(RasterEndToEnd, RowTransfersInEveryFormDrawAlike) {
  std::mt19937 random(11);
  std::vector<std::string> rows;
  for (int r = 0; r < 60; ++r) {
    std::string data;
    for (int c = 0, commands = 1 + static_cast<int>(random() % 6); c < commands; ++c) {
      std::string bytes(1 + random() % 8, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      data += testsupport::DeltaCommand(random() % 40, bytes);
    }
    rows.push_back(data);
  }
  const std::string head = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*t300R" + kEsc + "*r1A" + kEsc + "*b3M";
  auto job = [&](auto form) {
    std::string pcl = head;
    for (size_t r = 0; r < rows.size(); ++r) pcl += form(r, rows[r]);
    return pcl + kEsc + "*rB\f";
  };
  const std::string plain = job([](size_t, const std::string& d) { return Row(d); });
  const std::string forms[] = {
      // A sign, leading zeros past four digits, a line end between rows, a
      // combined sequence, and a lower-case parameter before the transfer.
      job([](size_t, const std::string& d) { return kEsc + "*b+" + std::to_string(d.size()) + "W" + d; }),
      job([](size_t, const std::string& d) { return kEsc + "*b0000" + std::to_string(d.size()) + "W" + d; }),
      job([](size_t r, const std::string& d) { return Row(d) + (r % 2 ? "\r\n" : "\n"); }),
      job([](size_t, const std::string& d) { return kEsc + "*b3m" + std::to_string(d.size()) + "W" + d; }),
      // Every third row follows a start command, ignored while the graphic
      // runs, that breaks the run of plain transfers.
      job([](size_t r, const std::string& d) { return r % 3 == 0 ? kEsc + "*r1A" + Row(d) : Row(d); }),
  };
  for (const char* buffer : {"-i16384", "-i9", "-i37"}) {
    const Raw expected = Convert(plain, {"-d3", buffer});
    ASSERT_EQ(expected.exitCode, 0) << expected.output;
    int black = 0;
    for (char c : expected.bytes) black += std::popcount(static_cast<uint8_t>(c));
    ASSERT_GT(black, 1000) << buffer;
    for (size_t f = 0; f < std::size(forms); ++f) {
      const Raw raw = Convert(forms[f], {"-d3", buffer});
      ASSERT_EQ(raw.exitCode, 0) << raw.output;
      EXPECT_TRUE(raw.bytes == expected.bytes) << "form " << f << " " << buffer;
      EXPECT_EQ(raw.output.find("Invalid"), std::string::npos) << raw.output;
    }
  }
}

TEST(RasterEndToEnd, HostileRows) {
  // A row longer than every buffer, a PackBits run past the end, a delta
  // offset far beyond the row, and an adaptive block with a bad method.
  std::string huge(30000, '\xFF');
  std::string job = kEsc + "E" + kEsc + "*t300R" + kEsc + "*r1A" + Row(huge) + kEsc + "*b2M" +
                    Row(std::string("\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF"
                                    "\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF\x81\xFF",
                                    38) +
                        std::string(40, '\x80') + "\x7F") +
                    kEsc + "*b3M" + Row(std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x10\x55", 17));
  Raw ok = Convert(job + kEsc + "*rB\f", {"-d3"});
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  // The long row is cut at the page's right edge.
  std::vector<int> box = ok.Box();
  EXPECT_LE(box[2], 2520);

  Raw bad = Convert(job + kEsc + "*b5M" + Row(std::string("\x09\x00\x01\xFF", 4)) + Row("\xFF") + kEsc + "*rB\f");
  EXPECT_NE(bad.exitCode, -1) << bad.output;  // ended normally, no crash

  // Input ending inside row data.
  Raw cut = Convert(kEsc + "E" + kEsc + "*r1A" + kEsc + "*b100W" + std::string(10, '\xFF'));
  EXPECT_NE(cut.exitCode, -1) << cut.output;
}

// Rows finer than the page that land on one page row are ORed and scaled
// together. Each case sends the same rows twice: once in one raster graphic
// with delta-row and adaptive compression (duplicate and empty rows, a Y
// offset, rows of varying length cut by the source width, input ending right
// after a row), once with every row in a raster graphic of its own, drawn
// alone. Both pages must be the same.
std::string DeltaRow(const std::string& seed, const std::string& row) {
  std::string out;
  size_t pos = 0;
  for (size_t i = 0; i < row.size(); i += 8) {
    std::string chunk = row.substr(i, 8);
    std::string old = seed.substr(std::min(i, seed.size()), chunk.size());
    old.resize(chunk.size(), '\0');
    if (chunk == old) continue;
    size_t offset = i - pos;
    uint8_t command = static_cast<uint8_t>((chunk.size() - 1) << 5);
    if (offset < 31) {
      out += static_cast<char>(command | offset);
    } else {
      out += static_cast<char>(command | 31);
      offset -= 31;
      for (; offset >= 255; offset -= 255) out += '\xFF';
      out += static_cast<char>(offset);
    }
    out += chunk;
    pos = i + chunk.size();
  }
  return out;
}

TEST(RasterEndToEnd, RowsSharingAPageRowDrawAsIfAlone) {
  std::mt19937 random(15);
  const int kWidth = 40;
  std::vector<std::string> rows;
  std::string row(kWidth, '\0');
  for (int i = 0; i < 90; ++i) {
    switch (random() % 6) {
      case 0: for (char& c : row) c = static_cast<char>(random()); break;                     // dense
      case 1: for (char& c : row) c = static_cast<char>(random() % 5 == 0 ? 1u << random() % 8 : 0); break;
      case 2: row[random() % kWidth] ^= static_cast<char>(random()); break;                    // one byte changed
      case 3: row.assign(kWidth, '\0'); break;                                                 // white
      case 4: row.assign(random() % kWidth, '\xFF'); row.resize(kWidth, '\0'); break;          // a run from the left
      default: break;                                                                          // the same again
    }
    rows.push_back(row);
  }
  // Row 40 is followed by a Y offset; rows 60..89 go as adaptive blocks. Top
  // offset registrations move the page rows the rows round to.
  for (const char* dpi : {"-d2", "-d3"}) {
    for (int resolution : {600, 300, 200}) {
      for (const char* left : {"301x", "517x"}) {
        for (const char* top : {"", "&l37Z", "&l-61Z"}) {
          SCOPED_TRACE(std::string(dpi) + " " + std::to_string(resolution) + " dpi at " + left + " " + top);
          const std::string head = kEsc + "E" + (std::string(top).empty() ? "" : kEsc + top) + kEsc + "*p" + left +
                                   "300Y" + kEsc + "*t" + std::to_string(resolution) + "R";
          const std::string width = kEsc + "*r293S";
          std::string joined = head + width + kEsc + "*r1A" + kEsc + "*b3M";
          std::string alone = head;
          std::string seed;
          for (int i = 0; i < 60; ++i) {
            joined += Row(DeltaRow(seed, rows[i]));
            seed = rows[i];
            alone += width + kEsc + "*r1A" + Row(rows[i]) + kEsc + "*rB";
            if (i == 40) {
              joined += kEsc + "*b5Y";
              alone += kEsc + "*b5Y";
              seed.clear();
            }
          }
          // Adaptive: each row unencoded, row 70 three more times, after row 80
          // two empty rows.
          std::string block;
          auto add = [&](int method, const std::string& data, int count) {
            block += static_cast<char>(method);
            block += static_cast<char>(count >> 8);
            block += static_cast<char>(count & 0xFF);
            block += data;
          };
          for (int i = 60; i < 90; ++i) {
            add(0, rows[i], kWidth);
            alone += width + kEsc + "*r1A" + Row(rows[i]) + kEsc + "*rB";
            if (i == 70) {
              add(5, "", 3);
              for (int k = 0; k < 3; ++k) alone += width + kEsc + "*r1A" + Row(rows[i]) + kEsc + "*rB";
            }
            if (i == 80) {
              add(4, "", 2);
              alone += width + kEsc + "*r1A" + Row("") + Row("") + kEsc + "*rB";
            }
          }
          joined += kEsc + "*b5M" + Row(block);  // the input ends inside raster graphics
          ExpectSameImage(joined, alone, dpi, 2000);
        }
      }
    }
  }
}

TEST(RectanglesEndToEnd, WideningAndFixes) {
  std::string job = kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*c300a3b0P\f";
  struct Case {
    std::vector<std::string> switches;
    int w, h;
  };
  const Case cases[] = {
      {{"-d3"}, 300, 3},
      {{}, 201, 2},
      {{"-G1"}, 201, 3},
      {{"-G3"}, 200, 2},
  };
  for (const Case& c : cases) {
    Raw raw = Convert(job, c.switches);
    ASSERT_EQ(raw.exitCode, 0) << raw.output;
    std::vector<int> box = raw.Box();
    EXPECT_EQ(box[2] - box[0], c.w) << (c.switches.empty() ? "" : c.switches[0]);
    EXPECT_EQ(box[3] - box[1], c.h) << (c.switches.empty() ? "" : c.switches[0]);
    EXPECT_EQ(raw.Count(0, 0, 1728, 3000) + 0, c.w * c.h);
  }
}

TEST(RectanglesEndToEnd, FillCodesAndPatterns) {
  auto fill = [](const std::string& setup) {
    return Convert(kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*c96a96b" + setup + "\f", {"-d3"});
  };
  EXPECT_EQ(fill("0g2P").Count(0, 0, 2592, 4000), 0);           // shading 0: nothing
  EXPECT_EQ(fill("100g2P").Count(0, 0, 2592, 4000), 96 * 96);   // 100%: black
  EXPECT_EQ(fill("7g3P").Count(0, 0, 2592, 4000), 0);           // hatch 7: nothing
  int shade = fill("2g2P").Count(0, 0, 2592, 4000);             // level 1: 2 of 48 pixels
  EXPECT_EQ(shade, 96 * 96 / 24);
  Raw white = Convert(kEsc + "E" + kEsc + "*p300x300Y" + kEsc + "*c96a96b0P" + kEsc + "*v1T" + kEsc + "*c48a48b5P\f",
                      {"-d3"});
  EXPECT_EQ(white.Count(0, 0, 2592, 4000), 96 * 96 - 48 * 48);
  Raw invalid = Convert(kEsc + "E" + kEsc + "*c96a96b9P\f", {"-w"});
  EXPECT_NE(invalid.output.find("Invalid"), std::string::npos);

  // A user pattern 8 x 2 at 300 dpi: rows F0, 0F.
  std::string pattern = std::string("\x00\x00\x01\x00\x00\x02\x00\x08", 8) + std::string("\x01\x2C\x01\x2C", 4) + "\xF0\x0F";
  Raw user = Convert(kEsc + "E" + kEsc + "*c5G" + kEsc + "*c" + std::to_string(pattern.size()) + "W" + pattern + kEsc +
                         "*p0x0Y" + kEsc + "*p0R" + kEsc + "*p300x300Y" + kEsc + "*c16a4b4P\f",
                     {"-d3"});
  ASSERT_EQ(user.exitCode, 0) << user.output;
  EXPECT_EQ(user.Count(0, 0, 2592, 4000), 16 * 2);

  // A pattern too large for memory stops the job with the store's message.
  std::string huge = std::string("\x00\x00\x01\x00\xFF\xFF\xFF\xFF", 8) + std::string(8, '\x55');
  Raw big = Convert(kEsc + "E" + kEsc + "*c5G" + kEsc + "*c16W" + huge + "\f");
  EXPECT_EQ(big.exitCode, 91) << big.output;
  EXPECT_NE(big.output.find("byte Pattern bitmap buffer."), std::string::npos) << big.output;
}

}  // namespace
