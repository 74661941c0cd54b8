// Fax image input end to end: files made by libtiff, Ghostscript, netpbm and
// ImageMagick are converted to RAW output (216-byte rows of the 1680-pixel
// page) and compared pixel for pixel with the image they were made from;
// damaged and unsupported files are rejected with their message, exit code 2
// and no output file.
#include <gtest/gtest.h>

#include "output/fax_test_util.h"
#include "support/run_morvex.h"

namespace {

using faxtest::Image;
using testsupport::RunMorvex;

// One row holds 216 * 8 = 1728 pixels, 48 more than kPageBits, so each output row ends in 6 bytes
// that CompareRaw expects to be zero.
constexpr uint32_t kRawRow = 216;   // RAW output row
constexpr uint32_t kPageBits = 1680;  // page width at 200 dpi

// Compares the RAW output pages with the images (each row placed factor
// times; output rows below the image must be white).
std::string CompareRaw(const std::vector<uint8_t>& raw, const std::vector<Image>& pages, int factor) {
  // Emptiness needs its own test because 0 is a multiple of anything. Otherwise the size must
  // split into whole rows and equal pages: with two pages it has to be a multiple of 432. The
  // caller passes at least one page, since the page count is a divisor.
  if (raw.empty() || raw.size() % (kRawRow * pages.size()) != 0) return "output size " + std::to_string(raw.size());
  size_t rowsPerPage = raw.size() / kRawRow / pages.size();
  for (size_t p = 0; p < pages.size(); ++p)
    for (size_t y = 0; y < rowsPerPage; ++y) {
      // Pages lie back to back with no header or separator, so page 1 starts rowsPerPage rows into
      // the data.
      const uint8_t* row = raw.data() + (p * rowsPerPage + y) * kRawRow;
      // With factor 2, output rows 0 and 1 both come from image row 0, and an image of 1150 rows
      // covers output rows 0 to 2299.
      uint32_t src = static_cast<uint32_t>(y / factor);
      for (uint32_t x = 0; x < 8 * kRawRow; ++x) {
        // The bounds come before Pixel, so it is asked only for positions inside the image. An
        // image 1728 wide loses its last 48 columns here, since those output pixels must be white
        // even where the image is black.
        bool want = x < kPageBits && src < pages[p].height && x < pages[p].width && pages[p].Pixel(x, src);
        // The leftmost pixel of a byte is its high bit: x = 10 reads bit 5 of byte 1.
        bool got = (row[x / 8] >> (7 - x % 8)) & 1;
        if (got != want)
          return "page " + std::to_string(p) + " pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
    }
  // The empty string means a match. Tests compare against "" so that a failure prints the first
  // differing pixel.
  return "";
}

// Each test builds its own directory and images. The files on disk feed the external tools, while
// the copies in memory are the reference for CompareRaw.
struct Fixture {
  faxtest::TempDir dir;
  Image image = faxtest::MakeImage(faxtest::Kind::Text, 1728, 1150, 7);
  Image dense = faxtest::MakeImage(faxtest::Kind::LongRuns, 1728, 1150, 9);
  Fixture() {
    faxtest::WritePbm(dir / "text.pbm", image);
    faxtest::WritePbm(dir / "dense.pbm", dense);
  }
  // The output name is fixed, so a caller that converts repeatedly removes out.raw beforehand
  // where an old result could pass for a new one. The exit code goes to rc when given, and the
  // program's text is returned for the failure message.
  std::string Convert(const std::string& input, const std::vector<std::string>& switches, int* rc = nullptr) {
    std::vector<std::string> args = {input, "out.raw", "-ORAW"};
    args.insert(args.end(), switches.begin(), switches.end());
    testsupport::RunResult r = RunMorvex(args, dir.path);
    if (rc) *rc = r.exitCode;
    return r.output;
  }
};

// Runs a shell command in a directory; the command's own redirections stay
// its own (standard error never lands in a file it writes).
int Shell(const std::string& dir, const std::string& command) {
  // The && keeps the command from running in another directory if cd fails. The path stands in
  // single quotes, so it must not contain one.
  return faxtest::RunShell("cd '" + dir + "' && ( " + command + " )");
}

bool Tools(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!faxtest::HaveTool(n)) return false;
  return true;
}

TEST(ImageInputE2eTest, TiffFromFax2tiffBothResolutionsAndFillOrders) {
  if (!Tools({"pbmtog3", "fax2tiff"})) GTEST_SKIP() << "netpbm or libtiff tools missing";
  Fixture f;
  ASSERT_EQ(0, Shell(f.dir.path, "pbmtog3 dense.pbm > dense.g3"));
  // The factor follows -R alone: 98 lines an inch is half of 196, so each stored row has to fill
  // two output rows, in either fill order.
  struct Case {
    const char* options;
    int factor;
  } cases[] = {{"-R 196 -m", 1}, {"-R 196 -l", 1}, {"-R 98 -m", 2}, {"-R 98 -l", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(0, Shell(f.dir.path, std::string("rm -f out.raw && fax2tiff -5 -M ") + c.options +
                              " -o in.tif dense.g3"));
    int rc = -1;
    std::string out = f.Convert("in.tif", {"-w"}, &rc);
    ASSERT_EQ(0, rc) << out;
    EXPECT_EQ("", CompareRaw(faxtest::ReadFile(f.dir / "out.raw"), {f.dense}, c.factor));
  }
}

TEST(ImageInputE2eTest, TiffAndRawG3FromGhostscript) {
  if (!Tools({"gs"})) GTEST_SKIP() << "ghostscript missing";
  Fixture f;
  {
    // The inner block closes the stream, which flushes p.ps to disk before Ghostscript reads it.
    std::ofstream ps(f.dir / "p.ps");
    // Page one has 31 text lines from y = 740 down to 740 - 30 * 22 = 80, a filled circle and a
    // thick diagonal. Page two holds different text, so the pages cannot stand in for each other.
    ps << "%!PS\n/Helvetica findfont 18 scalefont setfont\n"
          "0 1 30 { /i exch def 50 740 i 22 mul sub moveto (Fax test line with text ) show i 5 string cvs show } for\n"
          "newpath 400 200 90 0 360 arc fill 8 setlinewidth 40 60 moveto 560 700 lineto stroke showpage\n"
          "/Helvetica findfont 40 scalefont setfont 100 400 moveto (Second page) show showpage\n";
  }
  struct Case {
    const char* device;
    const char* extra;
    const char* res;
    // Rows match the vertical resolution on an 11-inch page: 11 * 196 = 2156 and 11 * 98 = 1078.
    const char* rows;
    const char* file;
    // The TIFF cases need no switches. A raw G3 stream has no header to state its resolution, so
    // the 98-line case passes -MSI to have its rows doubled.
    std::vector<std::string> switches;
    int factor;
  } cases[] = {
      {"tiffg3", "-dFillOrder=1", "204x196", "2156", "g.tif", {}, 1},
      {"tiffg3", "-dFillOrder=2", "204x196", "2156", "g.tif", {}, 1},
      {"tiffg3", "-dFillOrder=1", "204x98", "1078", "g.tif", {}, 2},
      {"tiffg3", "-dFillOrder=2", "204x98", "1078", "g.tif", {}, 2},
      // Ghostscript's raw G3 has no RTC between pages, so only one page.
      {"faxg3", "-dLastPage=1", "204x196", "2156", "g.g3", {"-IGP3"}, 1},
      {"faxg3", "-dLastPage=1", "204x98", "1078", "g.g3", {"-IGP3", "-MSI"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.extra + " " + c.res);
    // Both Ghostscript runs share the page size and resolution, so the fax file and the PBM
    // reference are drawn on the same pixel grid and can be compared exactly.
    std::string common = std::string(" -q -dNOPAUSE -dBATCH -dSAFER -g1728x") + c.rows + " -r" + c.res + " ";
    ASSERT_EQ(0, Shell(f.dir.path, std::string("rm -f out.raw && gs -sDEVICE=") + c.device + " " +
                              c.extra + common + "-sOutputFile=" + c.file + " p.ps"));
    ASSERT_EQ(0, Shell(f.dir.path, "gs -sDEVICE=pbmraw" + common +
                              "-sOutputFile=p%d.pbm p.ps"));
    Image p1, p2;
    ASSERT_TRUE(faxtest::ReadPbm(f.dir / "p1.pbm", p1));
    ASSERT_TRUE(faxtest::ReadPbm(f.dir / "p2.pbm", p2));
    int rc = -1;
    std::string out = f.Convert(c.file, c.switches, &rc);
    ASSERT_EQ(0, rc) << out;
    std::vector<Image> pages = {p1, p2};
    // The PBM run still draws both pages. The second must go, because CompareRaw divides the
    // output by the number of pages it is given.
    if (std::string(c.device) == "faxg3") pages.pop_back();
    EXPECT_EQ("", CompareRaw(faxtest::ReadFile(f.dir / "out.raw"), pages, c.factor));
  }
}

TEST(ImageInputE2eTest, RawG3FromPbmtog3InBothBitOrders) {
  if (!Tools({"pbmtog3"})) GTEST_SKIP() << "pbmtog3 missing";
  Fixture f;
  // Only -IGP3 is passed for all four encodings, so the reader has to cope with bit order and
  // padding without being told. The image is the same each time.
  for (const char* flags : {"", "-reversebits", "-align8", "-reversebits -align16"}) {
    SCOPED_TRACE(flags);
    ASSERT_EQ(0, Shell(f.dir.path, "rm -f out.raw && pbmtog3 " + std::string(flags) +
                              " text.pbm > in.g3"));
    int rc = -1;
    std::string out = f.Convert("in.g3", {"-IGP3"}, &rc);
    ASSERT_EQ(0, rc) << out;
    EXPECT_EQ("", CompareRaw(faxtest::ReadFile(f.dir / "out.raw"), {f.image}, 1));
  }
}

TEST(ImageInputE2eTest, BmpPcxDcxAndRawFromOtherPrograms) {
  if (!Tools({"convert", "ppmtobmp", "ppmtopcx", "pcxtoppm"})) GTEST_SKIP() << "ImageMagick or netpbm missing";
  Fixture f;
  // A pipeline normally returns the status of its last command, so a failure in an earlier stage
  // shows up in the file it leaves rather than here.
  auto run = [&](const std::string& command) {
    return Shell(f.dir.path, "rm -f out.raw && " + command);
  };
  // ImageMagick writes 1-bit PCX with white as bit 0 while its palette says
  // entry 0 is black; netpbm's pcxtoppm (which follows the palette) and this
  // reader (1 = white) both read it as the negative. The expectation is
  // what pcxtoppm makes of the file.
  ASSERT_EQ(0, run("convert text.pbm gif:- | convert - im.pcx && pcxtoppm im.pcx | ppmtopgm | pgmtopbm > im_pcx.pbm"));
  Image imPcx;
  ASSERT_TRUE(faxtest::ReadPbm(f.dir / "im_pcx.pbm", imPcx));
  // The raw case keeps the last 216 * 1150 = 248,400 bytes of text.pbm, which drops the PBM header
  // and leaves bare rows. The pointers refer to f and imPcx, which outlive the array.
  struct Case {
    std::string make;
    std::string file;
    const Image* expected;
  } cases[] = {
      {"convert text.pbm -type bilevel BMP3:in.bmp", "in.bmp", &f.image},
      {"ppmtobmp text.pbm > in.bmp", "in.bmp", &f.image},
      {"ppmtopcx text.pbm > in.pcx", "in.pcx", &f.image},
      {"cp im.pcx in.pcx", "in.pcx", &imPcx},
      {"tail -c " + std::to_string(216 * 1150) + " text.pbm > in.raw", "in.raw", &f.image},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    ASSERT_EQ(0, run(c.make));
    // Each file is made once and converted at both factors. The switch alone decides whether rows
    // are doubled.
    for (int factor : {1, 2}) {
      int rc = -1;
      std::string out = f.Convert(c.file, {factor == 1 ? "-MFI" : "-MSI"}, &rc);
      ASSERT_EQ(0, rc) << out;
      EXPECT_EQ("", CompareRaw(faxtest::ReadFile(f.dir / "out.raw"), {*c.expected}, factor));
    }
  }
  // Three pages in one DCX; each reads like the single-page PCX above.
  ASSERT_EQ(0, run("convert text.pbm dense.pbm text.pbm gif:- | convert - in.dcx && "
                   "convert dense.pbm gif:- | convert - d.pcx && pcxtoppm d.pcx | ppmtopgm | pgmtopbm > d_pcx.pbm"));
  Image dPcx;
  ASSERT_TRUE(faxtest::ReadPbm(f.dir / "d_pcx.pbm", dPcx));
  // Again through an input buffer of 100 bytes, which ends inside the
  // codes of nearly every row.
  for (const char* buffer : {"-i16384", "-i100"}) {
    SCOPED_TRACE(buffer);
    int rc = -1;
    std::string out = f.Convert("in.dcx", {"-MFI", "-w", buffer}, &rc);
    ASSERT_EQ(0, rc) << out;
    // The middle page differs from its neighbours, so output that repeated the first page would
    // not match.
    EXPECT_EQ("", CompareRaw(faxtest::ReadFile(f.dir / "out.raw"), {imPcx, dPcx, imPcx}, 1));
  }
}

TEST(ImageInputE2eTest, RejectionsLeaveNothingBehind) {
  if (!Tools({"convert", "fax2tiff", "pbmtog3", "tiffcp"})) GTEST_SKIP() << "tools missing";
  Fixture f;
  ASSERT_EQ(0, Shell(f.dir.path, "pbmtog3 text.pbm > t.g3 && fax2tiff -5 -M -o good.tif t.g3"));
  // Each command makes a file with one property the reader refuses. The first raw case is 216,001
  // bytes, one more than 1000 rows; the empty one is refused although 0 divides evenly by 216.
  struct Case {
    std::string make;
    std::string file;
    std::string message;
  } cases[] = {
      {"tiffcp -B good.tif in.tif", "in.tif", "ERROR: TIFF -  Motorola Byte order is not supported."},
      {"fax2tiff -M -8 -o in.tif t.g3", "in.tif", "ERROR: TIFF -  Non Group 3 Fax image compression."},
      {"fax2tiff -M -6 -o in.tif t.g3", "in.tif", "ERROR: TIFF -  Non Group 3 Fax with byte aligned EOLs."},
      {"convert text.pbm -resize 1400x1150! -type truecolor BMP3:in.bmp", "in.bmp",
       "ERROR: BMP - Non monochrome image file."},
      {"convert text.pbm -crop 1400x1150+0+0 +repage -type bilevel BMP3:in.bmp", "in.bmp",
       "ERROR: BMP - Image width is not supported."},
      {"convert text.pbm -type truecolor in.pcx", "in.pcx", "ERROR: PCX - Non monochrome image file."},
      {"head -c " + std::to_string(216 * 1000 + 1) + " /dev/zero > in.raw", "in.raw",
       "ERROR: RAW - Image file is not an even number of 216 byte scanlines."},
      {": > in.raw", "in.raw", "ERROR: RAW - Image file is not an even number of 216 byte scanlines."},
      {": > in.tif", "in.tif", "ERROR: TIFF - Reading header."},
      {": > in.bmp", "in.bmp", "ERROR: BMP - Reading header."},
      {"printf 'P4 garbage' > in.g3 && head -c 64 /dev/zero >> in.g3", "in.g3", "ERROR: GP3 - Invalid image file."},
      {"ppmtopcx text.pbm | head -c 3000 > in.pcx", "in.pcx", "ERROR: PCX - Invalid code encountered."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.make);
    // The in.* pattern clears the previous input whatever its extension, but spares t.g3, good.tif
    // and text.pbm, which later cases need. Removing out.raw gives the final check its meaning.
    ASSERT_EQ(0, Shell(f.dir.path, "rm -f in.* out.raw && " + c.make));
    std::string ext = c.file.substr(c.file.find('.') + 1);
    for (char& ch : ext) ch = static_cast<char>(std::toupper(ch));
    int rc = -1;
    // The extension becomes the format switch, in.tif giving -ITIF and in.g3 giving -IGP3. Naming
    // the format ensures that the intended reader judges the file, even when its content looks
    // like something else.
    std::string out = f.Convert(c.file, {"-I" + (ext == "G3" ? std::string("GP3") : ext)}, &rc);
    EXPECT_EQ(2, rc) << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    EXPECT_FALSE(faxtest::FileExists(f.dir / "out.raw"));
  }
}

TEST(ImageInputE2eTest, TruncatedG3EndsThePageWithTheRowsItHas) {
  if (!Tools({"pbmtog3", "fax2tiff"})) GTEST_SKIP() << "tools missing";
  Fixture f;
  ASSERT_EQ(0, Shell(f.dir.path, "pbmtog3 text.pbm > t.g3 && head -c 20000 t.g3 > in.g3"));
  int rc = -1;
  std::string out = f.Convert("in.g3", {"-IGP3"}, &rc);
  ASSERT_EQ(0, rc) << out;
  std::vector<uint8_t> raw = faxtest::ReadFile(f.dir / "out.raw");
  ASSERT_FALSE(raw.empty());
  // The rows before the cut are there; everything after it is white.
  size_t rows = raw.size() / kRawRow;
  // This stays 0 for a blank page, so the lower bound below also fails when nothing was decoded.
  size_t lastBlack = 0;
  for (size_t y = 0; y < rows; ++y)
    for (uint32_t i = 0; i < kRawRow; ++i)
      if (raw[y * kRawRow + i]) lastBlack = y;
  EXPECT_GT(lastBlack, 100u);
  EXPECT_LT(lastBlack, 1150u);
  Image cut = f.image;
  // The cut may fall inside row lastBlack, leaving it incomplete, so only the rows before it are
  // compared. With lastBlack at 600, rows 0 to 599 count, and head holds 600 * 216 = 129,600
  // bytes.
  cut.height = static_cast<uint32_t>(lastBlack);
  std::vector<uint8_t> head(raw.begin(), raw.begin() + lastBlack * kRawRow);
  EXPECT_EQ("", CompareRaw(head, {cut}, 1));
}

}  // namespace
