// Round trips through the morvex executable: an image file made by netpbm,
// libtiff, ImageMagick or by morvex from a PCL job is converted to a file of
// the same format (or through PCX and back to BMP), and every file of the
// chain must give the same RAW output, byte for byte, as the original. Each
// written file must also be accepted by a program nobody here wrote, so a
// writer and a reader cannot agree on a private mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/fax_test_util.h"
#include "support/run_morvex.h"

namespace {

using testsupport::RunMorvex;
using testsupport::ScratchDir;

constexpr size_t kRawRow = 216;  // bytes in a RAW output row

// Runs a shell command in dir; the command's own redirections stay its own.
int ShellIn(const ScratchDir& dir, const std::string& command, std::string* output = nullptr) {
  return testsupport::Shell("cd '" + dir.path() + "' && ( " + command + " )", output);
}

size_t BlackPixels(const std::string& raw) {
  size_t n = 0;
  for (unsigned char c : raw) n += static_cast<size_t>(__builtin_popcount(c));
  return n;
}

// "" when the two RAW outputs match, else where they first differ.
std::string CompareRaw(const std::string& want, const std::string& got) {
  if (want.size() != got.size())
    return "RAW size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != got[i])
      return "first difference in RAW row " + std::to_string(i / kRawRow) + ", byte " + std::to_string(i % kRawRow);
  return "";
}

struct Step {
  std::string output;               // file written from the previous file of the chain
  std::vector<std::string> format;  // format switches of this conversion
  std::string check;                // another program that must accept the written file
};

struct Case {
  const char* name;
  std::vector<std::string> tools;
  std::string make;                 // shell command that makes the original file
  bool fromPcl;                     // the original is morvex's own conversion of letter.pcl
  std::string original;
  std::vector<std::string> readSwitches;  // needed to read the original, as RAW
  std::vector<Step> chain;
  size_t pages;
};

TEST(ImageRoundTripTest, EveryPixelSurvives) {
  const std::string letter = std::string(MORVEX_SOURCE_DIR) + "/examples/letter.pcl";
  const Case cases[] = {
      {"TIF from fax2tiff, two fine pages, to TIF",
       {"pbmtog3", "fax2tiff", "tiffinfo"},
       "pbmtog3 text.pbm > a.g3 && pbmtog3 dense.pbm > b.g3 && fax2tiff -M -o in.tif a.g3 b.g3",
       false,
       "in.tif",
       {},
       {{"rt.tif", {"-OTIF"}, "tiffinfo -D rt.tif > /dev/null"}},
       2},
      {"TIF from fax2tiff, standard resolution, LSB first, to TIF",
       {"pbmtog3", "fax2tiff", "tiffinfo"},
       "pbmtog3 longruns.pbm > a.g3 && fax2tiff -M -L -R 98 -o in.tif a.g3",
       false,
       "in.tif",
       {},
       {{"rt.tif", {"-OTIF"}, "tiffinfo -D rt.tif > /dev/null"}},
       1},
      {"TIF made from letter.pcl to TIF",
       {"tiffinfo"},
       "",
       true,
       "in.tif",
       {},
       {{"rt.tif", {"-OTIF"}, "tiffinfo -D rt.tif > /dev/null"}},
       1},
      {"GP3 from pbmtog3 to GP3",
       {"pbmtog3", "g3topbm"},
       "pbmtog3 text.pbm > in.gp3",
       false,
       "in.gp3",
       {"-IGP3"},
       {{"rt.gp3", {"-IGP3", "-OGP3"}, "g3topbm rt.gp3 > /dev/null"}},
       1},
      // A raw G3 stream is recognised by the white make-up code of its first
      // row, so the dense page gets a white top margin.
      {"GP3 from pbmtog3, reversed bits, to GP3",
       {"pbmtog3", "pnmpad", "g3topbm"},
       "pnmpad -white -top 10 dense.pbm | pbmtog3 -reversebits > in.gp3",
       false,
       "in.gp3",
       {"-IGP3"},
       {{"rt.gp3", {"-IGP3", "-OGP3"}, "g3topbm rt.gp3 > /dev/null"}},
       1},
      {"GP3 made from letter.pcl to GP3",
       {"g3topbm"},
       "",
       true,
       "in.gp3",
       {"-IGP3"},
       {{"rt.gp3", {"-IGP3", "-OGP3"}, "g3topbm rt.gp3 > /dev/null"}},
       1},
      {"DCX of three pages from ImageMagick to DCX",
       {"convert", "identify"},
       "convert text.pbm dense.pbm longruns.pbm gif:- | convert - in.dcx",
       false,
       "in.dcx",
       {},
       {{"rt.dcx", {"-ODCX"}, "test \"$(identify rt.dcx | wc -l)\" = 3"}},
       3},
      {"BMP from ppmtobmp to PCX and back",
       {"ppmtobmp", "pcxtoppm", "bmptopnm"},
       "ppmtobmp text.pbm > in.bmp",
       false,
       "in.bmp",
       {},
       {{"mid.pcx", {"-OPCX"}, "pcxtoppm mid.pcx > /dev/null"},
        {"rt.bmp", {"-OBMP"}, "bmptopnm rt.bmp > /dev/null"}},
       1},
      {"BMP from ImageMagick to PCX and back",
       {"convert", "pcxtoppm", "bmptopnm"},
       "convert dense.pbm -type bilevel BMP3:in.bmp",
       false,
       "in.bmp",
       {},
       {{"mid.pcx", {"-OPCX"}, "pcxtoppm mid.pcx > /dev/null"},
        {"rt.bmp", {"-OBMP"}, "bmptopnm rt.bmp > /dev/null"}},
       1},
  };
  for (const Case& c : cases)
    for (const std::string& tool : c.tools)
      if (!testsupport::HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    faxtest::WritePbm(dir.File("text.pbm"), faxtest::MakeImage(faxtest::Kind::Text, 1728, 1150, 3));
    faxtest::WritePbm(dir.File("dense.pbm"), faxtest::MakeImage(faxtest::Kind::Dense, 1728, 1150, 5));
    faxtest::WritePbm(dir.File("longruns.pbm"), faxtest::MakeImage(faxtest::Kind::LongRuns, 1728, 1150, 8));
    if (c.fromPcl) {
      testsupport::RunResult r = RunMorvex({letter, c.original}, dir.path());
      ASSERT_EQ(0, r.exitCode) << r.output;
    } else {
      std::string out;
      ASSERT_EQ(0, ShellIn(dir, c.make, &out)) << out;
    }

    std::vector<std::string> args = {c.original, "orig.raw", "-ORAW"};
    args.insert(args.end(), c.readSwitches.begin(), c.readSwitches.end());
    testsupport::RunResult r = RunMorvex(args, dir.path());
    ASSERT_EQ(0, r.exitCode) << r.output;
    const std::string want = testsupport::ReadFile(dir.File("orig.raw"));
    ASSERT_FALSE(want.empty());
    ASSERT_EQ(0u, want.size() % (kRawRow * c.pages)) << "RAW size " << want.size();
    // Every page of the original holds some black: a blank chain would
    // compare equal without proving anything.
    size_t pageBytes = want.size() / c.pages;
    for (size_t p = 0; p < c.pages; ++p)
      EXPECT_LT(1000u, BlackPixels(want.substr(p * pageBytes, pageBytes))) << "page " << p + 1;

    std::string from = c.original;
    for (const Step& step : c.chain) {
      SCOPED_TRACE(from + " -> " + step.output);
      args = {from, step.output};
      args.insert(args.end(), step.format.begin(), step.format.end());
      r = RunMorvex(args, dir.path());
      ASSERT_EQ(0, r.exitCode) << r.output;
      std::string checkOutput;
      EXPECT_EQ(0, ShellIn(dir, step.check, &checkOutput)) << step.check << "\n" << checkOutput;

      std::string raw = step.output + ".raw";
      args = {step.output, raw, "-ORAW"};
      if (step.output.ends_with(".gp3")) args.push_back("-IGP3");
      r = RunMorvex(args, dir.path());
      ASSERT_EQ(0, r.exitCode) << r.output;
      EXPECT_EQ("", CompareRaw(want, testsupport::ReadFile(dir.File(raw))));
      from = step.output;
    }
  }
}

}  // namespace
