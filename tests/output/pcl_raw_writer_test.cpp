// The PCL and RAW page writers, checked against the bytes a printer or a fax
// tool would see: RAW bit for bit, PCL through a raster decoder and a
// pixel-by-pixel model of the scaling rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "output/pcl_writer.h"
#include "output/writer.h"
#include "output/writer_fixture.h"
#include "support/run_morvex.h"

namespace writertest {
namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::FileExists;
using testsupport::ReadFile;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// --- Row compression ------------------------------------------------------

Bytes Compress(int method, const Bytes& row) {
  // Method 1 can double a row, since a lone byte turns into a count and a value. The buffer is
  // sized for that, and the returned length cuts it back to what was written.
  Bytes out(2 * row.size() + 2);
  // The row length is narrowed to 16 bits, so rows must stay below 65536 bytes. The longest one
  // used here has 300.
  uint16_t n = CompressRow(method, row.data(), out.data(), static_cast<uint16_t>(row.size()));
  out.resize(n);
  return out;
}

// PCL raster decompression as a printer does it.
bool Decompress(int method, const Bytes& in, Bytes& out) {
  out.clear();
  size_t i = 0;
  while (i < in.size()) {
    // Method 1 is a list of pairs, the repeat count less one and then the value: 01 00 00 05 gives
    // 00 00 05. An odd byte at the end has no value to repeat, so the row is rejected.
    if (method == 1) {
      if (i + 1 >= in.size()) return false;
      out.insert(out.end(), in[i] + 1u, in[i + 1]);
      i += 2;
      continue;
    }
    // Method 2 reads a signed control byte. From 0 to 127 it copies the next control + 1 bytes as
    // they are; from -1 to -127 it repeats the next byte 1 - control times, so FE (-2) gives three
    // copies.
    int8_t control = static_cast<int8_t>(in[i++]);
    if (control >= 0) {
      // A literal group that claims more bytes than are left fails here, before the insert could
      // read past the end.
      if (i + control + 1 > in.size()) return false;
      out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(i) + control + 1);
      i += control + 1u;
    } else if (control != -128) {
      // A repeat needs its value byte. Control -128 enters neither branch: it has used up its own
      // byte and produces nothing.
      if (i >= in.size()) return false;
      out.insert(out.end(), static_cast<size_t>(1 - control), in[i++]);
    }
  }
  return true;
}

TEST(PclRowTest, PackBitsMatchesTheKnownExample) {
  // The classic PackBits example sequence and its coding.
  Bytes row = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
               0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  // FE AA is three AA, 02 announces three literals, FD AA is four AA, 03 announces four literals
  // and F7 AA is ten AA: 3 + 3 + 4 + 4 + 10 makes the 24 bytes of the row.
  Bytes coded = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
  EXPECT_EQ(Compress(2, row), coded);
}

// Pins down where groups are cut, which a round trip would not show. A run of exactly 128 goes out
// whole in method 2, yet the run of 200 is cut after 127; method 1 likewise takes 256 whole but
// cuts 300 after 255.
TEST(PclRowTest, LongRunsAndLiteralsAreCutIntoGroups) {
  struct Case {
    int method;
    Bytes row;
    Bytes coded;
  };
  Bytes run200(200, 0xFF);
  Bytes literal200(200);
  for (size_t i = 0; i < literal200.size(); ++i) literal200[i] = static_cast<uint8_t>(i);
  // Control 126 stands for 127 literal bytes and 72 for the 73 that remain, together the 200 of
  // the row. The bytes count upwards, so there is no repeat to code.
  Bytes literalCoded = {126};
  literalCoded.insert(literalCoded.end(), literal200.begin(), literal200.begin() + 127);
  literalCoded.push_back(72);
  literalCoded.insert(literalCoded.end(), literal200.begin() + 127, literal200.end());
  Case cases[] = {
      {2, run200, {0x82, 0xFF, 0xB8, 0xFF}},           // 127 + 73
      {2, Bytes(128, 0), {0x81, 0x00}},                  // one group of 128
      {2, {0x11, 0x22, 0x22}, {0x02, 0x11, 0x22, 0x22}},  // a pair stays literal
      {2, literal200, literalCoded},
      {1, {0x00, 0x00, 0x05}, {0x01, 0x00, 0x00, 0x05}},
      {1, Bytes(256, 7), {0xFF, 0x07}},
      {1, Bytes(300, 7), {0xFE, 0x07, 0x2C, 0x07}},      // 255 + 45
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Compress(c.method, c.row), c.coded) << "method " << c.method << " size " << c.row.size();
  }
}

// The coding rules byte by byte: each run as long as it can be; method 1
// codes every run, in pieces of 255 while more than 256 are left; PackBits
// codes runs of three or more as repeats of at most 127 (128 when that is
// all) and the bytes between them as literals of at most 127 (the same).
Bytes ModelCompress(int method, const Bytes& row) {
  Bytes out;
  size_t literal = 0;
  auto putLiteral = [&](size_t end) {
    for (size_t left = end - literal; left > 0;) {
      const size_t piece = left > 128 ? 127 : left;
      out.push_back(static_cast<uint8_t>(piece - 1));
      out.insert(out.end(), row.begin() + static_cast<long>(literal), row.begin() + static_cast<long>(literal + piece));
      literal += piece;
      left -= piece;
    }
  };
  for (size_t i = 0; i < row.size();) {
    size_t j = i;
    while (j < row.size() && row[j] == row[i]) ++j;
    size_t left = j - i;
    if (method == 1) {
      for (; left > 256; left -= 255) out.insert(out.end(), {254, row[i]});
      out.insert(out.end(), {static_cast<uint8_t>(left - 1), row[i]});
    } else if (left >= 3) {
      putLiteral(i);
      for (size_t piece; left > 0; left -= piece) {
        piece = left > 128 ? 127 : left;
        out.insert(out.end(), {static_cast<uint8_t>(1 - piece), row[i]});
      }
      literal = j;
    }
    i = j;
  }
  if (method == 2) putLiteral(row.size());
  return out;
}

TEST(PclRowTest, CompressionRoundTrips) {
  uint32_t seed = 99;
  for (int trial = 0; trial < 200; ++trial) {
    Bytes row(1 + trial % 315);
    for (uint8_t& b : row) {
      seed = seed * 1103515245u + 12345u;
      // Mostly runs, some noise.
      b = (seed >> 20) % 5 == 0 ? static_cast<uint8_t>(seed >> 8) : (trial & 1 ? 0xFF : 0x00);
    }
    for (int method : {1, 2}) {
      Bytes back;
      const Bytes coded = Compress(method, row);
      ASSERT_TRUE(Decompress(method, coded, back));
      EXPECT_EQ(back, row) << "method " << method << " trial " << trial;
      EXPECT_EQ(coded, ModelCompress(method, row)) << "method " << method << " trial " << trial;
    }
  }
}

// Rows of text and dither: bytes from three values, so that runs of one to
// five follow each other irregularly and cross the 64-byte blocks the runs
// are found in, rows of every length around those blocks.
TEST(PclRowTest, ShortRunsCompressAsTheModelDoes) {
  uint32_t seed = 5;
  const uint8_t values[3] = {0x00, 0xFF, 0x18};
  for (uint32_t n : {1u, 2u, 3u, 4u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 130u, 191u, 192u, 193u, 300u, 512u}) {
    for (int trial = 0; trial < 20; ++trial) {
      Bytes row(n);
      for (size_t i = 0; i < n;) {
        seed = seed * 1103515245u + 12345u;
        const size_t run = std::min<size_t>(n - i, 1 + (seed >> 16) % 5);
        const uint8_t b = values[(seed >> 24) % 3];
        std::fill(row.begin() + static_cast<long>(i), row.begin() + static_cast<long>(i + run), b);
        i += run;
      }
      EXPECT_EQ(Compress(2, row), ModelCompress(2, row)) << "n " << n << " trial " << trial;
    }
  }
}

// --- Pixel model of the scaling rules -------------------------------------

bool Bit(const Bytes& row, uint32_t i) { return i / 8 < row.size() && (row[i / 8] & (0x80 >> (i % 8))) != 0; }

// A source row of srcPixels mapped to dstPixels, visiting the pixels one by
// one with a running position as the rule describes.
Bytes ModelScale(const Bytes& src, uint32_t srcPixels, uint32_t dstPixels) {
  // The factor is kept in whole ten-thousandths and rounded down: 1680 to 1600 pixels gives 9523,
  // and 1680 to 2400 gives 14285. The rounding is part of the rule, so a more exact factor would
  // put some pixels elsewhere.
  uint32_t f = dstPixels * 10000 / srcPixels;
  Bytes out((dstPixels + 7) / 8 + 2, 0);
  uint32_t position = 0;
  uint32_t outPixel = 0;
  for (uint32_t i = 0; i < srcPixels; ++i) {
    // When shrinking, source pixels that land on the same output pixel are ORed, so black is not
    // lost. With 9523, pixels 0 and 1 both go to output pixel 0 and pixel 2 goes to 1.
    if (f < 10000) {
      if (Bit(src, i)) out[outPixel / 8] |= static_cast<uint8_t>(0x80 >> (outPixel % 8));
      position += f;
      outPixel = position / 10000;
    } else {
      // When enlarging, a pixel is drawn once for each whole number the position passes. With
      // 14285 the position goes 14285, 28570, 42855, so pixels 0 and 1 are drawn once and pixel 2
      // twice. Equal widths come here too and give one copy each.
      uint32_t before = position / 10000;
      position += f;
      for (uint32_t c = before; c < position / 10000; ++c, ++outPixel) {
        if (Bit(src, i)) out[outPixel / 8] |= static_cast<uint8_t>(0x80 >> (outPixel % 8));
      }
    }
  }
  return out;
}

// Random rows, sparse to solid and cut at any byte, scaled up and down
// between the widths the writer meets and some others: the same pixels as
// the model, and nothing set beyond the bytes returned.
TEST(PclRowTest, ScaleRowMatchesThePixelModel) {
  const std::pair<uint16_t, uint16_t> widths[] = {{1680, 1600}, {1728, 2400}, {2520, 2400}, {1680, 2400},
                                                  {2528, 2400}, {1000, 1333}, {17, 40},     {2400, 700}};
  uint32_t seed = 4242;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const bool planned = UsePlannedRows(true);
  for (const bool expand : {planned, false}) {
  UsePlannedRows(expand);
  for (const auto& [srcPixels, dstPixels] : widths) {
    for (int trial = 0; trial < 60; ++trial) {
      const uint32_t rowBytes = (srcPixels + 7) / 8u;
      // The first two trials are whole rows, the first of them solid.
      Bytes src(trial < 2 ? rowBytes : 1 + next(rowBytes), 0);
      const uint32_t density = trial == 0 ? 3 : next(4);
      for (uint32_t x = 0; x < src.size() * 8; ++x) {
        const bool black = density == 0 ? next(40) == 0 : density == 1 ? next(3) == 0 : density == 2 ? (x / (1 + trial)) % 2 == 0 : true;
        if (black) src[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
      Bytes out(600, 0xAA);
      const uint16_t n = ScaleRow(src.data(), out.data(), static_cast<uint16_t>(src.size()), srcPixels, dstPixels);
      Bytes model = ModelScale(src, srcPixels, dstPixels);
      ASSERT_LE(n, out.size());
      model.resize(std::max<size_t>(model.size(), n), 0);
      SCOPED_TRACE(testing::Message() << srcPixels << " to " << dstPixels << " trial " << trial << " planned "
                                      << expand);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + n), Bytes(model.begin(), model.begin() + n));
      EXPECT_EQ(std::count(model.begin() + n, model.end(), 0), static_cast<long>(model.size() - n));
    }
  }
  }
  UsePlannedRows(true);
}

// Brings rows to one common form, so that rows from the model and the decoder compare equal
// whatever number of white bytes follows the last mark. An all-white row becomes empty.
void TrimZeros(Bytes& row) {
  while (!row.empty() && row.back() == 0) row.pop_back();
}

// Output raster rows by index (white rows absent), trailing zeros trimmed.
using Raster = std::map<uint32_t, Bytes>;

// Maps S source rows onto T output rows with the same fixed-point steps as the columns. Rows that
// do not yet complete an output row are gathered in held; y is the next output row to fill.
Raster ModelPcl(const std::vector<Bytes>& rows, uint32_t S, uint32_t T, uint32_t srcPixels, uint32_t W) {
  Raster raster;
  uint32_t F = T * 10000 / S;
  // Shrinking starts one step ahead. For 2168 to 2134 rows F is 9843, so the first row brings the
  // position to 19686 and comes out at once; starting from 0 it would be held back.
  uint32_t position = T < S ? F : 0;
  uint32_t y = 0;
  uint32_t white = 0;
  Bytes held;
  for (const Bytes& source : rows) {
    Bytes row = source;
    bool blank = true;
    for (uint8_t b : row) blank = blank && b == 0;
    if (blank) {
      ++white;
      continue;
    }
    // White rows are counted first and turned into movement when a marked row follows, so white
    // rows at the end of the page leave no trace in the result.
    for (; white > 0; --white) position += F;
    uint32_t passed = position / 10000;
    position %= 10000;
    // If the white run completed no output row, the held rows stay and merge with the marked row
    // that follows.
    if (!held.empty() && passed > 0) {
      // Held rows end on the output row the white run completes.
      Bytes out = ModelScale(held, srcPixels, W);
      TrimZeros(out);
      raster[y] = out;
      held.clear();
    }
    y += passed;
    position += F;
    // k is the number of output rows this source row completes. Shrinking gives 0 now and then,
    // and the row is held. Enlarging 2168 to 3200 rows has F = 14760, and the first three rows
    // give 1, 1 and 2 copies.
    uint32_t k = position / 10000;
    position %= 10000;
    // The buffer takes its length from the first row merged into it, so the rows passed in must be
    // equally long.
    if (held.empty()) held.assign(row.size(), 0);
    for (size_t i = 0; i < row.size(); ++i) held[i] |= row[i];
    if (k == 0) continue;
    Bytes out = ModelScale(held, srcPixels, W);
    TrimZeros(out);
    held.clear();
    for (uint32_t i = 0; i < k; ++i) raster[y++] = out;
  }
  // Rows still held when the page ends have no later row to complete them, so they are put out
  // here, or the last marks would be missing.
  if (!held.empty()) {
    Bytes out = ModelScale(held, srcPixels, W);
    TrimZeros(out);
    raster[y] = out;
  }
  return raster;
}

// Reads the page part of a PCL output back: from "\033*p0x50Y\033*rA" to the
// form feed. Returns the rows by index; fails the test on anything else.
Raster DecodePcl(const Bytes& pcl, size_t& at, int method, uint32_t maxBytes) {
  Raster raster;
  const std::string start = "\033*p0x50Y\033*rA";
  EXPECT_EQ(std::string(pcl.begin() + static_cast<long>(at), pcl.begin() + static_cast<long>(at + start.size())), start);
  at += start.size();
  uint32_t y = 0;
  for (;;) {
    // End of raster and form feed are looked for before a row command, as this is the one regular
    // way out of the loop. The position is left behind the form feed for the caller to check.
    if (pcl.size() >= at + 5 && std::memcmp(&pcl[at], "\033*rB\f", 5) == 0) {
      at += 5;
      return raster;
    }
    if (pcl.size() < at + 4 || std::memcmp(&pcl[at], "\033*b", 3) != 0) {
      ADD_FAILURE() << "unexpected byte at " << at;
      return raster;
    }
    at += 3;
    uint32_t count = 0;
    int digits = 0;
    while (at < pcl.size() && pcl[at] >= '0' && pcl[at] <= '9') {
      count = count * 10 + (pcl[at++] - '0');
      ++digits;
    }
    // Numbers must have one to four digits and no leading zero; a single 0 passes this check.
    EXPECT_TRUE(digits >= 1 && digits <= 4 && !(digits > 1 && pcl[at - static_cast<size_t>(digits)] == '0'));
    char terminator = static_cast<char>(pcl[at++]);
    // Y skips white rows: the index moves on and nothing is stored. A skip of zero rows counts as
    // an error, because it would be wasted output.
    if (terminator == 'Y') {
      EXPECT_GT(count, 0u);
      y += count;
      continue;
    }
    EXPECT_EQ(terminator, 'W');
    Bytes coded(pcl.begin() + static_cast<long>(at), pcl.begin() + static_cast<long>(at + count));
    at += count;
    Bytes row;
    if (method == 0) {
      row = coded;
    } else {
      EXPECT_TRUE(Decompress(method, coded, row));
    }
    // The limit applies to the decompressed row, so a short coded row that unpacks to something
    // wider than the raster is caught too.
    EXPECT_LE(row.size(), maxBytes);
    TrimZeros(row);
    // A white row sent as data would be stored here as an empty entry. The model has no entry for
    // it, so the comparison would fail.
    raster[y++] = row;
  }
}

// A page with marks that exercise every path: full rows, the corners, runs
// of white, neighbouring rows that shrinking merges, scattered pixels.
void MarkTestPage(Page& page) {
  int32_t width = page.pageWidth;
  int32_t rows = page.LogicalLength();
  for (int32_t c = 0; c < width; ++c) Mark(page, c, 0);
  for (int32_t r = 1; r < 40; ++r) Mark(page, r * 7, r);
  Mark(page, 0, rows - 1);
  Mark(page, width - 1, rows - 1);
  Mark(page, width - 1, 1);
  for (int32_t r = 300; r < 420; ++r) {
    for (int32_t c = 100; c < 900; c += 3) Mark(page, c, r);
  }
  // A fixed seed scatters the same 3000 marks each time, over rows 600 to 1799. Some may fall on
  // the same pixel.
  uint32_t seed = 7;
  for (int i = 0; i < 3000; ++i) {
    seed = seed * 1103515245u + 12345u;
    int32_t c = static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(width));
    seed = seed * 1103515245u + 12345u;
    int32_t r = 600 + static_cast<int32_t>((seed >> 8) % 1200u);
    Mark(page, c, r);
  }
}

using PclWriterTest = WriterFixture;

// The expected set-up in order: printer reset, portrait, top margin 0, raster resolution, then
// compression method.
std::string PclSetup(const char* res, const char* method) {
  return std::string("\033E\033&l0O\033&l0E\033*t") + res + "R\033*b" + method + "M";
}
const std::string kBlankPage = "\033*p0x50Y\033*rA\033*rB\f";

// Sub-types 1, 2 and 3 are expected at 300 dots per inch with methods 0, 1 and 2, even from a 200
// dpi page for the first two. Sub-types 0 and 4 keep the page's own resolution and use method 2.
TEST_F(PclWriterTest, BlankPagesHaveNoRowCommands) {
  struct Case {
    char subType;
    uint16_t dpi;
    const char* res;
    const char* method;
  } cases[] = {
      {0, 200, "200", "2"},   {'4', 300, "300", "2"}, {'1', 200, "300", "0"},
      {'2', 200, "300", "1"}, {'3', 300, "300", "2"},
  };
  for (const Case& c : cases) {
    ResetExitCodeForTests();
    SetDpi(c.dpi);
    gSettings.outputType = c.subType;
    MakePage();
    MakeWriter("blank.pcl", Settings::outPcl);
    ASSERT_TRUE(WritePage(0));
    ASSERT_TRUE(WritePage(1));
    ASSERT_TRUE(writer->Finish());
    EndWriter();
    page.reset();
    // The set-up once per file, then each page.
    EXPECT_EQ(ReadFile(Path("blank.pcl")), PclSetup(c.res, c.method) + kBlankPage + kBlankPage)
        << "sub-type " << (c.subType ? c.subType : '-') << " at " << c.dpi;
  }
}

TEST_F(PclWriterTest, ModifierSendsThePaperSizeOnEveryChange) {
  gSettings.flags5 |= Settings::subTypeModifier;
  MakePage();
  MakeWriter("paper.pcl", Settings::outPcl);
  page->paperCode = 1;  // legal
  ASSERT_TRUE(WritePage(0));
  // The same size again must add no commands, so the expected bytes hold the legal set-up once for
  // two pages.
  page->paperCode = 1;
  ASSERT_TRUE(WritePage(0));
  page->paperCode = 2;  // A4 goes out as letter
  ASSERT_TRUE(WritePage(1));
  EndWriter();
  std::string legal = "\033&l3A\033&l0E\033*t200R\033*b2M";
  std::string letter = "\033&l2A\033&l0E\033*t200R\033*b2M";
  EXPECT_EQ(ReadFile(Path("paper.pcl")),
            "\033E\033&l0O" + legal + kBlankPage + kBlankPage + letter + kBlankPage);
}

TEST_F(PclWriterTest, MarkedPagesAreScaledAndCompressed) {
  struct Case {
    char subType;
    uint16_t dpi;
    bool faxStandard;
    bool legal;
    bool modifier;
    int method;
    uint32_t R;
  } cases[] = {
      {'4', 200, false, false, false, 2, 200},  // 1680 -> 1600 pixels, 2168 -> 2134 rows
      {'1', 200, false, false, false, 0, 300},  // enlarged to 2400 pixels, 3200 rows
      {'2', 200, false, false, false, 1, 300},
      {'3', 300, false, false, false, 2, 300},  // 2520 -> 2400 pixels
      {'4', 200, true, false, false, 2, 200},   // fax standard: half the rows
      {'4', 200, false, true, false, 2, 200},   // legal shrunk to letter width
      {'4', 200, false, true, true, 2, 200},    // legal on legal paper
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "sub-type " << c.subType << " at " << c.dpi << (c.faxStandard ? " fax" : "")
                                    << (c.legal ? " legal" : "") << (c.modifier ? " L" : ""));
    ResetExitCodeForTests();
    // The flags are only ORed in below, so without this reset fax standard or the paper modifier
    // of one case would carry over to the next.
    ResetSettings();
    std::strcpy(gSettings.inputFile, Path("in.pcl").c_str());
    SetDpi(c.dpi);
    gSettings.outputType = c.subType;
    if (c.modifier) gSettings.flags5 |= Settings::subTypeModifier;
    if (c.faxStandard) gSettings.flags0 |= Settings::faxStandard;
    Page& p = MakePage();
    p.paperCode = c.legal ? 1 : 0;
    MarkTestPage(p);
    // The rows are copied out before the page is written, so the model does not depend on what
    // writing does to the page.
    std::vector<Bytes> rows = PageRows(p);
    MakeWriter("marks.pcl", Settings::outPcl);
    ASSERT_TRUE(WritePage(1));
    EndWriter();
    page.reset();
    ASSERT_EQ(GetExitCode(), 0);

    uint32_t inches = c.legal && c.modifier ? 14 : 11;
    // Legal on letter paper is narrowed by 11/14 to keep its proportions: 200 * 88 / 14 gives 1257
    // pixels instead of 1600.
    uint32_t W = c.legal && !c.modifier ? c.R * 88 / 14 : 8 * c.R;
    // A third of an inch is left off the paper length: 11 * 200 - 66 = 2134 rows, or 3200 at 300
    // dpi.
    uint32_t T = inches * c.R - c.R / 3;
    uint32_t paperRows = (inches == 14 ? 1386u : 1084u) * c.dpi / 100 / (c.faxStandard ? 2 : 1);
    // A page shorter than the paper is scaled as if it filled it, so short pages are not
    // stretched. A longer one, such as legal put on letter, uses its own row count and shrinks to
    // fit.
    uint32_t S = std::max<uint32_t>(static_cast<uint32_t>(rows.size()), paperRows);
    uint32_t pageWidth = 840u * c.dpi / 100;

    Bytes pcl = ToBytes(ReadFile(Path("marks.pcl")));
    size_t at = 0;
    // Ten bytes end just before the first argument that differs between cases: a paper size with
    // the modifier, otherwise the top margin.
    std::string head(pcl.begin(), pcl.begin() + 10);
    EXPECT_EQ(head, "\033E\033&l0O\033&l");
    // Skip the set-up: up to the cursor positioning.
    const char* cursorCommand = "\033*p0x50Y";
    while (at + 8 <= pcl.size() && std::memcmp(&pcl[at], cursorCommand, 8) != 0) ++at;
    Raster decoded = DecodePcl(pcl, at, c.method, W / 8 + 1);
    // Nothing may follow the form feed of the single page.
    EXPECT_EQ(at, pcl.size());
    Raster model = ModelPcl(rows, S, T, pageWidth, W);
    EXPECT_EQ(decoded.size(), model.size());
    EXPECT_TRUE(decoded == model);
    // The page fills the paper: the last marked row lands near the bottom
    // (in fax standard mode that row is an odd one, which is dropped).
    ASSERT_FALSE(decoded.empty());
    // For T = 2134 the last marked row must be at 2122 or below it on the page. This guards
    // against a model and a writer that agree with each other but both stop short.
    if (!c.faxStandard) {
      EXPECT_GE(decoded.rbegin()->first + 2, T - T / 200);
    }
    EXPECT_LE(decoded.rbegin()->first, T);
  }
}

// Shrinking merges neighbouring rows; a merged row left pending before a
// white gap must not be carried down onto the next marked row.
TEST_F(PclWriterTest, MergedRowsStayAboveAWhiteGap) {
  Page& p = MakePage();
  // The two groups of marks share no columns, so a decoded row that shows both can only come from
  // held rows carried over the gap.
  for (int32_t r = 100; r < 200; ++r) Mark(p, 40, r);  // one short column
  for (int32_t r = 1000; r < 1010; ++r) Mark(p, 1200, r);
  MakeWriter("gap.pcl", Settings::outPcl);
  ASSERT_TRUE(WritePage(1));
  EndWriter();
  ASSERT_EQ(GetExitCode(), 0);

  Bytes pcl = ToBytes(ReadFile(Path("gap.pcl")));
  size_t at = 0;
  const char* cursorCommand = "\033*p0x50Y";
  while (at + 8 <= pcl.size() && std::memcmp(&pcl[at], cursorCommand, 8) != 0) ++at;
  Raster decoded = DecodePcl(pcl, at, 2, 1600 / 8 + 1);
  uint32_t upper = 0, lower = 0;
  for (const auto& [y, row] : decoded) {
    // The columns are scaled like the page: 40 becomes output pixel 38 and 1200 becomes 1142.
    bool left = Bit(row, 40 * 1600 / 1680), right = Bit(row, 1200 * 1600 / 1680);
    EXPECT_FALSE(left && right) << "row " << y;
    // The upper marks end near output row 196 and the lower ones start near 984, so 300 lies well
    // inside the gap.
    EXPECT_FALSE(left && y > 300) << "row " << y;
    upper += left;
    lower += right;
  }
  EXPECT_GE(upper, 95u);  // 100 page rows shrink by about 1.6 %
  EXPECT_GE(lower, 9u);
}

using RawWriterTest = WriterFixture;

TEST_F(RawWriterTest, RowsArePaddedToTheFaxWidthBitForBit) {
  for (uint16_t dpi : {uint16_t{200}, uint16_t{300}}) {
    ResetExitCodeForTests();
    SetDpi(dpi);
    Page& p = MakePage();
    MarkTestPage(p);
    std::vector<Bytes> rows = PageRows(p);
    size_t rowBytes = p.rowBytes;
    MakeWriter("bits.raw", Settings::outRaw);
    ASSERT_TRUE(WritePage(1));
    EndWriter();
    page.reset();
    // 216 bytes are 1728 pixels and 324 are 2592. The page rows have 210 and 315 bytes, so 6 or 9
    // zero bytes of white follow each row.
    size_t lineBytes = dpi == 200 ? 216 : 324;
    std::string expected;
    for (const Bytes& row : rows) {
      expected.append(row.begin(), row.end());
      expected.append(lineBytes - row.size(), '\0');
    }
    EXPECT_EQ(rows.size(), dpi == 200 ? 2168u : 3252u);
    std::string raw = ReadFile(Path("bits.raw"));
    EXPECT_EQ(raw.size(), rows.size() * lineBytes);
    EXPECT_TRUE(raw == expected) << dpi;
    // The corners, directly.
    size_t last = (rows.size() - 1) * lineBytes;
    EXPECT_EQ(static_cast<uint8_t>(raw[0]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(raw[last]), 0x80);
    // The page width is a multiple of 8, so its last pixel is the lowest bit of the last page
    // byte, just before the padding.
    EXPECT_EQ(static_cast<uint8_t>(raw[last + rowBytes - 1]) & 1, 1);
  }
}

TEST_F(RawWriterTest, MultiPageJobsWithoutNumberingShareOneFile) {
  MakePage();
  MakeWriter("all.raw", Settings::outRaw);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePage(i == 2));
  EndWriter();
  EXPECT_EQ(ReadFile(Path("all.raw")).size(), 3u * 2168 * 216);
  EXPECT_NE(console.find("\n  Writing page 3"), std::string::npos);
  EXPECT_NE(console.find("\n  Writing page 1, processing next page..."), std::string::npos);
}

TEST_F(RawWriterTest, NumberedExtensionsGiveOneFilePerPageAndRemoveAStaleNext) {
  testsupport::WriteFile(Path("out.004"), "old page 4");
  testsupport::WriteFile(Path("out.005"), "old page 5");
  Page& p = MakePage();
  MakeWriter("out.raw", Settings::outRaw, "001");
  for (int i = 0; i < 3; ++i) {
    Mark(p, i, 0);  // page n has pixel n - 1 set in its first row
    ASSERT_TRUE(WritePage(i == 2));
  }
  EndWriter();
  for (int i = 0; i < 3; ++i) {
    std::string data = ReadFile(Path("out.00" + std::to_string(i + 1)));
    ASSERT_EQ(data.size(), 2168u * 216) << i;
    // The same page object serves all three files, so this also checks that earlier marks are
    // gone: page 2 must start with 0x40, not 0xC0.
    EXPECT_EQ(static_cast<uint8_t>(data[0]), 0x80 >> i);
  }
  EXPECT_FALSE(FileExists(Path("out.004")));  // would look like a fourth page
  EXPECT_TRUE(FileExists(Path("out.005")));
}

// Counting keeps the number of digits: p9 is followed by p0, while scan19 carries to scan20. The 7
// in the directory name must stay as it is.
TEST_F(RawWriterTest, DigitsBeforeTheExtensionNumberTheFiles) {
  struct Case {
    const char* first;
    std::vector<std::string> files;
  } cases[] = {
      {"out001.raw", {"out001.raw", "out002.raw", "out003.raw"}},
      {"p9.raw", {"p9.raw", "p0.raw", "p1.raw"}},
      {"x.7\\scan19.raw", {"x.7\\scan19.raw", "x.7\\scan20.raw", "x.7\\scan21.raw"}},
  };
  testsupport::Shell("mkdir -p '" + Path("x.7") + "'");
  for (const Case& c : cases) {
    ResetExitCodeForTests();
    MakePage();
    MakeWriter(c.first, Settings::outRaw, "-");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(WritePage(i == 2));
    EndWriter();
    page.reset();
    for (std::string name : c.files) {
      // The names are given with a backslash as separator, but the files are looked up with a
      // slash.
      for (char& ch : name) {
        if (ch == '\\') ch = '/';
      }
      EXPECT_EQ(ReadFile(Path(name)).size(), 2168u * 216) << name;
    }
  }
}

TEST_F(RawWriterTest, ASeriesNeverOverwritesItsOwnFirstFile) {
  MakePage();
  MakeWriter("s.raw", Settings::outRaw, "8");
  // s.8, s.9, s.0 ... s.7 use all ten numbers; an eleventh page would be s.8.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(WritePage(0)) << i;
  // The refusal ends the job with exit code 54, yet the file of page 1 must still be there after
  // the writer is closed.
  EXPECT_FALSE(WritePage(0));
  EXPECT_EQ(GetExitCode(), 54);
  EXPECT_NE(console.find("\nERROR: "), std::string::npos);
  EndWriter();
  EXPECT_EQ(ReadFile(Path("s.8")).size(), 2168u * 216);  // page 1 intact
}

TEST_F(RawWriterTest, NumberedNameRunningIntoTheInputIsRefused) {
  Input("fax.002", "the input");
  MakePage();
  MakeWriter("fax.raw", Settings::outRaw, "001");
  ASSERT_TRUE(WritePage(0));
  // Page 1 went to fax.001, so page 2 would be written over the input file. It must be refused
  // before the file is opened for writing, or its contents would be lost.
  EXPECT_FALSE(WritePage(0));
  EXPECT_EQ(GetExitCode(), 9);
  EndWriter();
  EXPECT_EQ(ReadFile(Path("fax.002")), "the input");
}

TEST_F(RawWriterTest, CopiesRepeatThePageAndAdvanceTheCounter) {
  MakePage();
  MakeWriter("copies.raw", Settings::outRaw);
  writer->SetCopies(2);
  ASSERT_TRUE(WritePage(0));
  ASSERT_TRUE(WritePage(1));
  EndWriter();
  EXPECT_EQ(ReadFile(Path("copies.raw")).size(), 4u * 2168 * 216);
  EXPECT_NE(console.find("\n  Writing page 1 (2 copies), processing next page..."), std::string::npos) << console;
  // The counter counts copies, not source pages: two copies of the first page make the second one
  // start at 3.
  EXPECT_NE(console.find("\n  Writing page 3 (2 copies)"), std::string::npos);
}

TEST_F(RawWriterTest, FailedJobLeavesNoOutput) {
  MakePage();
  MakeWriter("failed.raw", Settings::outRaw);
  ASSERT_TRUE(WritePage(0));
  // The exit code must be set before the writer is ended, since that is when the output is kept or
  // deleted.
  SetExitCode(2);  // say the input turned out invalid on page 2
  EndWriter();
  EXPECT_FALSE(FileExists(Path("failed.raw")));
}

}  // namespace
}  // namespace writertest
