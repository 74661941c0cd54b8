// GP3 and GP4 output: the exact bytes of white pages and headers, and every
// layout decoded by netpbm and libtiff with pixels equal to the pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/fax_writer_fixture.h"

namespace faxtest {
namespace {

using Gp3WriterTest = FaxWriterFixture;
using Gp4WriterTest = FaxWriterFixture;
using Bytes = std::vector<uint8_t>;

// Six EOL codes, each eleven 0 bits and a 1, most significant bit first. Two of them fill the 24
// bits 00 10 01, so the six take 9 bytes. The tests find this mark by comparing whole bytes, which
// works because it starts on a byte boundary.
const Bytes kRtc = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};

// A white row of 1728 pixels is the make-up code 010011011 followed by 00110101 for a run of 0: 17
// bits, or 4D 9A 80 once padded with zeros. The EOL shares those zeros and ends in the 01 byte, so
// a row takes 4 bytes.
TEST_F(Gp3WriterTest, WhitePageIsLeadingEolPrecodedRowsAndRtc) {
  std::vector<Image> pages = RunJob(Job{Settings::outGp3, 0, "", "white.gp3"}, {PageImage(Kind::Blank, 200, 1)});
  ASSERT_EQ(GetExitCode(), 0) << console;
  Bytes f = ReadFile(dir / "white.gp3");
  const size_t rows = pages[0].height;
  // The 9 bytes of the RTC add only 8 to the size, because its first byte, 00, stands where the
  // last row would have had its 01. The loop below therefore stops one row early.
  ASSERT_EQ(f.size(), 2 + 4 * rows + 8);
  EXPECT_EQ(f[0], 0x00);
  EXPECT_EQ(f[1], 0x01);
  for (size_t r = 0; r + 1 < rows; ++r) {
    ASSERT_EQ(Bytes(f.begin() + 2 + 4 * r, f.begin() + 6 + 4 * r), (Bytes{0x4D, 0x9A, 0x80, 0x01})) << r;
  }
  EXPECT_EQ(Bytes(f.end() - 9, f.end()), kRtc);
  // Layout + fills each white row to 24 bytes before its EOL byte.
  ResetExitCodeForTests();
  RunJob(Job{Settings::outGp3, '+', "", "plus.gp3"}, {PageImage(Kind::Blank, 200, 1)});
  f = ReadFile(dir / "plus.gp3");
  // The row count of the first job still holds, as the same blank page is drawn again. The RTC
  // overlaps the last row by one byte here too.
  ASSERT_EQ(f.size(), 2 + 24 * rows + 8);
  Bytes row(24, 0);
  row[0] = 0x4D;
  row[1] = 0x9A;
  row[2] = 0x80;
  row[23] = 0x01;
  EXPECT_EQ(Bytes(f.begin() + 2, f.begin() + 26), row);
}

// One GP3 layout and how to read it back. eol helps pick the decoder: g3topbm relies on EOLs,
// while rows without them go to libtiff. With perPage, ext names the file of the first page; an
// empty ext stands for gp3.
struct Gp3Case {
  char letter;
  const char* ext;
  bool eol, lsb, perPage;
  uint32_t header;  // bytes before the data of each file (S: of the first page)
};

// Cuts the rows out of a D or J file: each row behind its length (D also
// behind 1B 7A 03); J puts a 16-bit 0 between pages.
std::vector<Bytes> PrefixedPages(const Bytes& f, bool escape, size_t rowsPerPage) {
  // Begins with one empty page and opens another only when bytes follow a full page, so the last
  // page leaves no empty entry behind and needs no separator after it.
  std::vector<Bytes> pages(1);
  size_t at = 0, rows = 0;
  while (at < f.size()) {
    if (rows == rowsPerPage) {
      pages.emplace_back();
      rows = 0;
      if (!escape) at += 2;  // the page separator
    }
    if (escape) {
      EXPECT_EQ(f[at], 0x1B);
      EXPECT_EQ(f[at + 1], 0x7A);
      EXPECT_EQ(f[at + 2], 0x03);
      at += 3;
    }
    uint32_t length = Get16(f, at);
    at += 2;
    pages.back().insert(pages.back().end(), f.begin() + at, f.begin() + at + length);
    at += length;
    ++rows;
  }
  return pages;
}

// Writes two pages in each layout, cuts the files into the coded data of each page, and compares
// the decoded pixels with what the Page delivered, not with the images drawn.
TEST_F(Gp3WriterTest, EveryLayoutDecodesToThePages) {
  if (!HaveTool("g3topbm") || !HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  const Gp3Case cases[] = {
      {0, "", true, false, false, 0},      {'*', "", true, false, false, 0},    {'+', "", true, false, false, 0},
      {'=', "", true, true, false, 0},     {'-', "", true, true, false, 0},     {'#', "001", true, false, true, 0},
      {'_', "001", true, true, true, 0},   {'B', "301", true, false, true, 128}, {'D', "001", false, false, true, 0},
      {'J', "qfx", false, true, false, 0}, {'S', "qfx", true, true, false, 1536}, {'Z', "001", true, true, true, 8},
  };
  for (const Gp3Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << (c.letter ? c.letter : '0'));
    ResetExitCodeForTests();
    // The letter goes into the name as its character code, '*' giving l42, which keeps shell
    // pattern characters out of the file names.
    std::string base = std::string("l") + (c.letter ? std::to_string(static_cast<int>(c.letter)) : "0");
    std::vector<Image> pages = RunJob(Job{Settings::outGp3, c.letter, c.ext, base + ".gp3"},
                                      {PageImage(Kind::Text, 200, 11), PageImage(Kind::LongRuns, 200, 12)});
    ASSERT_EQ(GetExitCode(), 0) << console;
    std::vector<Bytes> data;  // the coded data of each page
    if (c.perPage) {
      for (int k = 0; k < 2; ++k) {
        std::string ext = c.ext;
        // The second page's file has the last digit raised by one: 001 becomes 002, and 301
        // becomes 302.
        ext[2] = static_cast<char>(ext[2] + k);
        Bytes f = ReadFile(dir / (base + "." + ext));
        ASSERT_GT(f.size(), c.header) << ext;
        if (c.letter == 'B') {
          EXPECT_EQ(f[0], 0xBB);
          EXPECT_EQ(Get16(f, 4), 200u);
          EXPECT_EQ(Get16(f, 9), 1728u);
          EXPECT_EQ(Get16(f, 45), pages[k].height + 1 + 6);  // rows, leading EOL, RTC
        }
        if (c.letter == 'Z') {
          EXPECT_EQ(Get16(f, 0), 0u);
          EXPECT_EQ(Get16(f, 6), pages[k].height + 1);
        }
        data.emplace_back(f.begin() + c.header, f.end());
      }
      EXPECT_FALSE(FileExists(dir / (base + ".gp3")));
    } else {
      Bytes f = ReadFile(dir / (base + "." + (c.ext[0] ? c.ext : "gp3")));
      if (c.letter == 'J') {
        data = PrefixedPages(f, false, pages[0].height);
      } else if (c.letter == 'S') {
        EXPECT_EQ(std::string(f.begin(), f.begin() + 8), "QLIIFAX ");
        EXPECT_EQ(Get16(f, 8), 2u);
        EXPECT_EQ(Get16(f, 10), pages[1].height + 7);
        EXPECT_EQ(Get32(f, 12), pages[0].height + pages[1].height + 14);
        EXPECT_EQ(Get16(f, 16), 1u);
        EXPECT_EQ(Get16(f, 18), 1u);
        EXPECT_EQ(Get32(f, 32), 1536u);
        EXPECT_EQ(Get32(f, 44), 0u);
        // The table at 32 holds the start of each page and then the end of the last one, so page k
        // lies between entries k and k + 1. For two pages the closing entry is at 40 and must
        // equal the file size.
        for (int k = 0; k < 2; ++k) data.emplace_back(f.begin() + Get32(f, 32 + 4 * k), f.begin() + Get32(f, 36 + 4 * k));
        EXPECT_EQ(Get32(f, 40), f.size());
      } else {
        // Two pages, each ending with its RTC: cut after the first RTC.
        Bytes rtc = c.lsb ? Bytes{0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80} : kRtc;
        auto cut = std::search(f.begin(), f.end(), rtc.begin(), rtc.end());
        ASSERT_NE(cut, f.end());
        data.emplace_back(f.begin(), cut + 9);
        data.emplace_back(cut + 9, f.end());
      }
    }
    if (c.letter == 'D') {
      // A D file holds a single page, so the row limit is set too high to be reached and all rows
      // land in entry 0, without their prefixes.
      for (int k = 0; k < 2; ++k) data[k] = PrefixedPages(data[k], true, 1u << 30)[0];
    }
    ASSERT_EQ(data.size(), 2u);
    for (int k = 0; k < 2; ++k) {
      Image decoded;
      std::string errors;
      std::string scratch = dir / (base + "_page" + std::to_string(k));
      if (c.letter == 'Z') {
        // No RTC: netpbm wants one, so libtiff reads it as a TIFF strip.
        ASSERT_TRUE(WriteFile(scratch + ".tif", MinimalTiff(1728, pages[k].height, 3, 2, 4, data[k])));
        ASSERT_TRUE(DecodeTiff(scratch + ".tif", decoded, errors)) << errors;
        // A decoder can complain about damaged data and still deliver an image, so a successful
        // return is not enough: it must also have printed nothing.
        EXPECT_EQ(errors, "");
      } else if (c.eol) {
        ASSERT_TRUE(DecodeG3(data[k], c.lsb, 1728, scratch, decoded, errors)) << errors;
        EXPECT_EQ(errors, "");
      } else {
        ASSERT_TRUE(DecodeMh(data[k], c.lsb, 1728, pages[k].height, scratch, decoded, errors)) << errors;
        EXPECT_EQ(errors, "");
      }
      EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
    }
  }
}

// 300 pages take the page count beyond one byte. The table then needs 301 entries, the last at 32
// + 4 * 300 = 1232, still below the 1536 where the first page begins.
TEST_F(Gp3WriterTest, ThreeHundredPagesInOneFile) {
  if (!HaveTool("g3topbm")) GTEST_SKIP() << "netpbm missing";
  gSettings.flags0 |= Settings::shortPages;
  gSettings.shortPageRows = 2;
  std::vector<Image> images;
  // The bar's top repeats every 60 pages and its left edge every 150, so all 300 pages differ.
  // Pages 150 and 300 share the left edge 1096 but start at rows 33 and 63, so a mix-up would
  // show.
  for (uint32_t k = 0; k < 300; ++k) images.push_back(NumberedPage(200, k));
  std::vector<Image> pages = RunJob(Job{Settings::outGp3, 'S', "qfx", "many.gp3"}, images);
  ASSERT_EQ(GetExitCode(), 0) << console.substr(0, 300);
  Bytes f = ReadFile(dir / "many.qfx");
  ASSERT_EQ(Get16(f, 8), 300u);
  for (int k : {0, 149, 299}) {
    Bytes page(f.begin() + Get32(f, 32 + 4 * k), f.begin() + Get32(f, 36 + 4 * k));
    Image decoded;
    std::string errors;
    ASSERT_TRUE(DecodeG3(page, true, 1728, dir / "p", decoded, errors)) << errors;
    EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
  }
}

// Per-page layouts count in the digits of the extension, and "fax" has none. The job must end with
// exit code 54 and an error on the console, leaving no file of that name.
TEST_F(Gp3WriterTest, PerPageLayoutWithoutDigitsIsRefused) {
  RunJob(Job{Settings::outGp3, '#', "fax", "x.gp3"}, {PageImage(Kind::Blank, 200, 1), PageImage(Kind::Blank, 200, 1)});
  EXPECT_EQ(GetExitCode(), 54);
  EXPECT_NE(console.find("\nERROR: "), std::string::npos);
  EXPECT_FALSE(FileExists(dir / "x.fax"));
}

// A row equal to the one above is coded as the single bit 1, and the first row is compared with an
// imaginary white one. Twenty white rows would take 3 bytes, plus 9 for the end mark.
TEST_F(Gp4WriterTest, WhitePageIsOneV0BitPerRow) {
  std::vector<Image> pages = RunJob(Job{Settings::outGp4, 0, "", "white.gp4"}, {PageImage(Kind::Blank, 200, 1)});
  ASSERT_EQ(GetExitCode(), 0);
  Bytes f = ReadFile(dir / "white.gp4");
  const size_t rows = pages[0].height;
  ASSERT_EQ(f.size(), (rows + 7) / 8 + 9);
  // Checks the full bytes only; when the row count is no multiple of 8, the next byte also holds
  // padding.
  for (size_t k = 0; k < rows / 8; ++k) ASSERT_EQ(f[k], 0xFF) << k;
  EXPECT_EQ(Bytes(f.end() - 9, f.end()), kRtc);
}

// Dense pages of random pixels join the text here, to give the two-dimensional coder rows that
// hardly resemble each other.
TEST_F(Gp4WriterTest, EveryLayoutDecodesToThePages) {
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  struct Case {
    char letter;
    const char* ext;
    bool lsb, perPage;
  } cases[] = {{0, "", false, false}, {'=', "", true, false}, {'#', "001", false, true}, {'_', "001", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "layout " << (c.letter ? c.letter : '0'));
    ResetExitCodeForTests();
    std::string base = std::string("g") + std::to_string(static_cast<int>(c.letter));
    std::vector<Image> pages = RunJob(Job{Settings::outGp4, c.letter, c.ext, base + ".gp4"},
                                      {PageImage(Kind::Text, 200, 21), PageImage(Kind::Dense, 200, 22)});
    ASSERT_EQ(GetExitCode(), 0) << console;
    std::vector<Bytes> data;
    if (c.perPage) {
      data.push_back(ReadFile(dir / (base + ".001")));
      data.push_back(ReadFile(dir / (base + ".002")));
    } else {
      Bytes f = ReadFile(dir / (base + ".gp4"));
      Bytes end = c.lsb ? Bytes{0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80} : kRtc;
      auto cut = std::search(f.begin(), f.end(), end.begin(), end.end());
      ASSERT_NE(cut, f.end());
      data.emplace_back(f.begin(), cut + 9);
      data.emplace_back(cut + 9, f.end());
    }
    for (int k = 0; k < 2; ++k) {
      // Read by libtiff as the strip of a TIFF...
      std::string tif = dir / (base + "_" + std::to_string(k) + ".tif");
      // The end mark stays in the strip; the row count given here tells the decoder how many rows
      // to read.
      ASSERT_TRUE(WriteFile(tif, MinimalTiff(1728, pages[k].height, 4, c.lsb ? 2 : 1, 0, data[k])));
      Image decoded;
      std::string errors;
      ASSERT_TRUE(DecodeTiff(tif, decoded, errors)) << errors;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
    }
  }
}

}  // namespace
}  // namespace faxtest
