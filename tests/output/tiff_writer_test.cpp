// TIFF output: the file structure of a fax TIFF, and every sub-type and
// page count read back by libtiff and ImageMagick with pixels equal to the
// pages written.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "output/fax_writer_fixture.h"

namespace faxtest {
namespace {

using TiffWriterTest = FaxWriterFixture;

// A directory is kept as its byte offset; Value and Next read the file bytes on each call, so an
// Ifd has meaning only together with the buffer it was found in.
struct Ifd {
  uint32_t offset = 0;
  std::vector<uint32_t> tags;
  // Walks the 12-byte entries behind the 2-byte entry count: tag at 0, type at 2, count at 4,
  // value at 8. A single SHORT (type 3) fills just the first two bytes of the value field, so 16
  // bits are read; otherwise the whole field is returned, which for data longer than four bytes is
  // a file offset. An absent tag gives 0xFFFFFFFF, so it cannot pass for a stored 0.
  uint32_t Value(const std::vector<uint8_t>& f, uint16_t tag) const {
    uint32_t n = Get16(f, offset);
    for (uint32_t i = 0; i < n; ++i) {
      size_t e = offset + 2 + 12 * i;
      if (Get16(f, e) == tag) return Get16(f, e + 2) == 3 && Get32(f, e + 4) == 1 ? Get16(f, e + 8) : Get32(f, e + 8);
    }
    return 0xFFFFFFFF;
  }
  // The link to the next directory follows the last entry: with 18 entries it lies at offset + 2 +
  // 216. Zero ends the chain.
  uint32_t Next(const std::vector<uint8_t>& f) const { return Get32(f, offset + 2 + 12 * Get16(f, offset)); }
};

std::vector<Ifd> Directories(const std::vector<uint8_t>& f) {
  std::vector<Ifd> ifds;
  // The header holds the first directory's offset at byte 4. The cap of 1000 ends the walk if the
  // links form a loop; a test with more pages than that would need a higher cap.
  for (uint32_t at = Get32(f, 4); at != 0 && ifds.size() < 1000; at = ifds.back().Next(f)) {
    Ifd ifd;
    ifd.offset = at;
    ifds.push_back(ifd);
  }
  return ifds;
}

void ExpectCleanTiffinfo(const std::string& path, uint32_t pages) {
  if (!HaveTool("tiffinfo")) return;
  std::string out;
  EXPECT_EQ(RunShell("tiffinfo -D '" + path + "'", &out), 0);
  EXPECT_EQ(out.find("Warning"), std::string::npos) << out.substr(0, 400);
  // Leaving out the first letter matches both "Error" and "error".
  EXPECT_EQ(out.find("rror"), std::string::npos) << out.substr(0, 400);
  size_t count = 0;
  // Stepping one past a match keeps find from returning the same heading again.
  for (size_t at = 0; (at = out.find("=== TIFF directory", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, pages);
}

TEST_F(TiffWriterTest, OnePageDefaultLayout) {
  std::vector<Image> pages = RunJob(Job{Settings::outTif, 0, "", "out.tif"}, {PageImage(Kind::Text, 200, 1)});
  ASSERT_EQ(GetExitCode(), 0) << console;
  std::vector<uint8_t> f = ReadFile(dir / "out.tif");
  ASSERT_GT(f.size(), 400u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), std::string("II*\0", 4));
  // The 48 bytes include the closing NUL and fill bytes 8 to 55. That puts the two resolution
  // fractions, numerator then denominator, at 56 and 64, and the strip at 72.
  EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 56),
            std::string("Morvex PCL emulation by Quorrel, Ltd. Co. v8.xx\0", 48));
  EXPECT_EQ(Get32(f, 56), 204u);
  EXPECT_EQ(Get32(f, 60), 1u);
  EXPECT_EQ(Get32(f, 64), 196u);
  std::vector<Ifd> ifds = Directories(f);
  ASSERT_EQ(ifds.size(), 1u);
  const Ifd& d = ifds[0];
  EXPECT_EQ(Get16(f, d.offset), 18u);
  EXPECT_EQ(d.offset % 2, 0u);
  EXPECT_EQ(d.Value(f, 254), 2u);
  EXPECT_EQ(d.Value(f, 256), 1728u);
  EXPECT_EQ(d.Value(f, 257), pages[0].height);
  EXPECT_EQ(d.Value(f, 259), 3u);
  EXPECT_EQ(d.Value(f, 262), 0u);
  EXPECT_EQ(d.Value(f, 266), 2u);
  EXPECT_EQ(d.Value(f, 273), 72u);
  // One strip holds the whole page, so tags 273 and 279 carry a single offset and a single length.
  EXPECT_EQ(d.Value(f, 278), pages[0].height);
  // An odd strip length is followed by one pad byte, which keeps the directory offset even: 1001
  // bytes from 72 end at 1073, and the directory starts at 1074.
  EXPECT_EQ(d.Value(f, 273) + d.Value(f, 279) + (d.Value(f, 279) & 1), d.offset);
  // A fraction takes eight bytes and does not fit the value field, so tags 282 and 283 hold the
  // offsets of the numbers checked above; tag 305 does the same for the string at 8.
  EXPECT_EQ(d.Value(f, 282), 56u);
  EXPECT_EQ(d.Value(f, 283), 64u);
  EXPECT_EQ(d.Value(f, 292), 4u);
  EXPECT_EQ(d.Value(f, 296), 2u);
  // Entry 15, counted from 0, holds two SHORTs. Read as one little-endian number, the low half is
  // the zero-based page and the high half the page total.
  EXPECT_EQ(Get32(f, d.offset + 2 + 15 * 12 + 8), 0x00010000u);  // page 0 of 1
  EXPECT_EQ(d.Value(f, 305), 8u);
  EXPECT_EQ(d.Value(f, 327), 0u);
  // The strip starts with an EOL (bits reversed).
  EXPECT_EQ(f[72], 0x00);
  // The lowest bit of a byte comes first here, so 00 80 reads as fifteen zeros and a one: the
  // EOL's eleven zeros and a one, with four fill zeros in front so that it ends on a byte
  // boundary.
  EXPECT_EQ(f[73], 0x80);

  ExpectCleanTiffinfo(dir / "out.tif", 1);
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  Image decoded;
  std::string errors;
  ASSERT_TRUE(DecodeTiff(dir / "out.tif", decoded, errors)) << errors;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(Compare(pages[0], decoded), "");
}

// One sub-type with the settings it runs under and the tag values it must produce. A type of 0
// stands for no sub-type letter; yRes is the numerator of the vertical resolution, such as 98 for
// a standard page and 196 for a fine one at 200 dpi.
struct TiffCase {
  char type;
  uint16_t dpi;
  bool faxStandard;
  uint32_t compression, fillOrder, yRes;
};

TEST_F(TiffWriterTest, EverySubTypeDecodesToThePage) {
  if (!HaveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  const TiffCase cases[] = {
      {0, 200, false, 3, 2, 196},   {'-', 200, true, 3, 2, 98},  {'+', 200, false, 3, 1, 196},
      {'3', 300, false, 3, 1, 300}, {'4', 200, false, 4, 1, 196}, {'4', 300, true, 4, 1, 150},
  };
  for (const TiffCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "sub-type " << (c.type ? c.type : '0') << " " << c.dpi
                                    << (c.faxStandard ? " standard" : ""));
    // GetExitCode is checked per case, so a code left by an earlier case must not carry over.
    ResetExitCodeForTests();
    Job job{Settings::outTif, c.type, "", "case.tif", c.dpi, c.faxStandard};
    // Two pages of different content make a swapped or repeated page show up as a pixel
    // difference.
    std::vector<Image> pages = RunJob(job, {PageImage(Kind::Dense, c.dpi, 2), PageImage(Kind::Text, c.dpi, 3)});
    ASSERT_EQ(GetExitCode(), 0) << console;
    std::vector<uint8_t> f = ReadFile(dir / "case.tif");
    std::vector<Ifd> ifds = Directories(f);
    ASSERT_EQ(ifds.size(), 2u);
    const uint32_t rows = c.faxStandard ? pages[0].height : pages[0].height;
    EXPECT_EQ(ifds[0].Value(f, 257), rows);
    EXPECT_EQ(ifds[0].Value(f, 259), c.compression);
    EXPECT_EQ(ifds[0].Value(f, 266), c.fillOrder);
    EXPECT_EQ(ifds[0].Value(f, 256), c.dpi == 200 ? 1728u : 2528u);
    EXPECT_EQ(Get32(f, 64), c.yRes);
    ExpectCleanTiffinfo(dir / "case.tif", 2);
    for (int k = 0; k < 2; ++k) {
      Image decoded;
      std::string errors;
      ASSERT_TRUE(DecodeTiff(dir / "case.tif", decoded, errors, k)) << errors;
      EXPECT_EQ(errors, "");
      EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
    }
  }
  // Fax standard mode delivers half the rows of fine mode.
  ResetExitCodeForTests();
  std::vector<Image> fine = RunJob(Job{Settings::outTif, 0, "", "fine.tif"}, {PageImage(Kind::Blank, 200, 1)});
  ResetExitCodeForTests();
  std::vector<Image> standard =
      RunJob(Job{Settings::outTif, 0, "", "std.tif", 200, true}, {PageImage(Kind::Blank, 200, 1)});
  EXPECT_EQ(standard[0].height, fine[0].height / 2);
}

TEST_F(TiffWriterTest, ThreePagesChainAndCountThemselves) {
  std::vector<Image> images = {PageImage(Kind::Text, 200, 4), PageImage(Kind::LongRuns, 200, 5),
                               PageImage(Kind::Alternating, 200, 6)};
  std::vector<Image> pages = RunJob(Job{Settings::outTif, '4', "", "three.tif"}, images);
  ASSERT_EQ(GetExitCode(), 0) << console;
  std::vector<uint8_t> f = ReadFile(dir / "three.tif");
  std::vector<Ifd> ifds = Directories(f);
  ASSERT_EQ(ifds.size(), 3u);
  // The low half counts up from 0. The high half is 3 in the first and last directories, but in
  // the middle one it is 2, the number of pages up to and including that page.
  const uint32_t expected[3] = {0x00030000u, 0x00020001u, 0x00030002u};  // 0 of 3, 1 of 2, 2 of 3
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(Get32(f, ifds[k].offset + 2 + 15 * 12 + 8), expected[k]) << k;
    EXPECT_EQ(ifds[k].Value(f, 293), 0u);
    // Each strip ends where its directory (or pad byte) begins.
    uint32_t end = ifds[k].Value(f, 273) + ifds[k].Value(f, 279);
    EXPECT_TRUE(end == ifds[k].offset || end + 1 == ifds[k].offset) << k;
    // Strips and directories alternate in the file, so a later page's strip lies behind the
    // directory of the page before it.
    if (k > 0) {
      EXPECT_GT(ifds[k].Value(f, 273), ifds[k - 1].offset);
    }
  }
  ExpectCleanTiffinfo(dir / "three.tif", 3);
  if (HaveTool("identify")) {
    std::string out;
    EXPECT_EQ(RunShell("identify '" + dir / "three.tif" + "'", &out), 0) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  }
  if (HaveTool("tifftopnm")) {
    for (int k = 0; k < 3; ++k) {
      Image decoded;
      std::string errors;
      ASSERT_TRUE(DecodeTiff(dir / "three.tif", decoded, errors, k)) << errors;
      EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
    }
  }
  if (HaveTool("tiff2pdf") && HaveTool("qpdf")) {
    std::string out;
    EXPECT_EQ(RunShell("tiff2pdf -o '" + dir / "three.pdf" + "' '" + dir / "three.tif" + "'", &out), 0) << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(RunShell("qpdf --check '" + dir / "three.pdf" + "'", &out), 0) << out;
  }
}

// 300 pages exceed what one byte can count, so both bytes of the page number and of the total are
// exercised: 299 is 0x012B and 300 is 0x012C.
TEST_F(TiffWriterTest, ThreeHundredPagesInOneFile) {
  gSettings.flags0 |= Settings::shortPages;
  gSettings.shortPageRows = 4;
  std::vector<Image> images;
  for (uint32_t k = 0; k < 300; ++k) images.push_back(NumberedPage(200, k));
  std::vector<Image> pages = RunJob(Job{Settings::outTif, '+', "", "many.tif"}, images);
  ASSERT_EQ(GetExitCode(), 0) << console.substr(0, 300);
  std::vector<uint8_t> f = ReadFile(dir / "many.tif");
  std::vector<Ifd> ifds = Directories(f);
  ASSERT_EQ(ifds.size(), 300u);
  EXPECT_EQ(Get32(f, ifds[0].offset + 2 + 15 * 12 + 8), 300u << 16);
  EXPECT_EQ(Get32(f, ifds[299].offset + 2 + 15 * 12 + 8), (300u << 16) | 299u);
  ExpectCleanTiffinfo(dir / "many.tif", 300);
  if (!HaveTool("tifftopnm")) return;
  // Decoding a sample of first, second, middle and last page stands in for all 300; the directory
  // chain and tiffinfo have already covered the full count.
  for (int k : {0, 1, 150, 299}) {
    Image decoded;
    std::string errors;
    ASSERT_TRUE(DecodeTiff(dir / "many.tif", decoded, errors, k)) << errors;
    EXPECT_EQ(Compare(pages[k], decoded), "") << "page " << k + 1;
  }
}

TEST_F(TiffWriterTest, SubTypeFWritesOneFilePerPage) {
  // Numbering starts at "001" and three pages follow, so 004 is the first name the job does not
  // write itself.
  WriteFile(dir / "out.004", {'o', 'l', 'd'});
  std::vector<Image> pages = RunJob(Job{Settings::outTif, 'F', "001", "out.tif"},
                                    {PageImage(Kind::Text, 200, 7), PageImage(Kind::Blank, 200, 8),
                                     PageImage(Kind::Dense, 200, 9)});
  ASSERT_EQ(GetExitCode(), 0) << console;
  EXPECT_FALSE(FileExists(dir / "out.tif"));
  EXPECT_FALSE(FileExists(dir / "out.004"));  // a stale next file would look like page 4
  for (uint32_t k = 1; k <= 3; ++k) {
    std::string name = dir / ("out.00" + std::to_string(k));
    std::vector<uint8_t> f = ReadFile(name);
    std::vector<Ifd> ifds = Directories(f);
    ASSERT_EQ(ifds.size(), 1u) << name;
    // The total grows with the file number although each file has a single directory: out.003
    // holds 0x00030000.
    EXPECT_EQ(Get32(f, ifds[0].offset + 2 + 15 * 12 + 8), k << 16) << name;  // 0 of k
    EXPECT_EQ(ifds[0].Value(f, 266), 2u);
    ExpectCleanTiffinfo(name, 1);
    if (HaveTool("tifftopnm")) {
      Image decoded;
      std::string errors;
      ASSERT_TRUE(DecodeTiff(name, decoded, errors)) << errors;
      EXPECT_EQ(Compare(pages[k - 1], decoded), "") << name;
    }
  }
}

}  // namespace
}  // namespace faxtest
