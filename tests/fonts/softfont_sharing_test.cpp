// Several processes share one soft-font directory: 8 runs at once, each
// converting 50 jobs that download the same font, must leave every .sft file
// readable record by record and print every page as a run on its own does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/run_morvex.h"
#include "support/softfont_pcl.h"

using softfontpcl::Char;
using softfontpcl::Esc;
using softfontpcl::FontSpec;
using softfontpcl::Glyph;
using softfontpcl::Header;
using testsupport::ScratchDir;

namespace {

uint32_t Le16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8;
}
uint32_t Le32(const std::string& s, size_t at) { return Le16(s, at) | Le16(s, at + 2) << 16; }

// Reads a bitmap .sft file back: the header, the offset table, and every
// character record from the table's end to the end of the file, each whole
// and in place; every table entry points at a record of its own code.
::testing::AssertionResult ValidSft(const std::string& path) {
  const std::string f = testsupport::ReadFile(path);
  if (f.size() < 36 + 1024) return ::testing::AssertionFailure() << path << ": " << f.size() << " bytes";
  if (f[0] != 5 || f[19] != 2 || (f[18] & 0x80) != 0) {
    return ::testing::AssertionFailure() << path << ": header version " << int(f[0]) << " type " << int(f[19]);
  }
  std::vector<size_t> records;
  for (size_t at = 36 + 1024; at < f.size();) {
    if (at + 10 > f.size()) return ::testing::AssertionFailure() << path << ": record header cut at " << at;
    const size_t size = static_cast<uint8_t>(f[at + 1]) * Le16(f, at + 2);
    if (at + 10 + size > f.size()) return ::testing::AssertionFailure() << path << ": bitmap cut at " << at;
    records.push_back(at);
    at += 10 + size;
  }
  for (uint32_t code = 0; code < 256; ++code) {
    const uint32_t at = Le32(f, 36 + 4 * code);
    if (at == 0) continue;
    bool found = false;
    for (size_t r : records) found = found || r == at;
    if (!found) return ::testing::AssertionFailure() << path << ": code " << code << " points at " << at;
    if (static_cast<uint8_t>(f[at]) != code) {
      return ::testing::AssertionFailure() << path << ": record at " << at << " holds code " << int(f[at]);
    }
  }
  return ::testing::AssertionSuccess();
}

Glyph Letter(int seed) {
  Glyph g;
  for (int y = 0; y < 24; ++y) {
    std::string row;
    for (int x = 0; x < 18; ++x) row += ((x * 7 + y * 3 + seed) % 5 == 0 || x == 0 || y == 23) ? '#' : '.';
    g.rows.push_back(row);
  }
  g.top = 20;
  g.deltaQ = 4 * 22;
  return g;
}

TEST(SoftFontSharing, EightProcessesShareOneDirectory) {
  ScratchDir dir;
  const std::string fonts = dir.File("fonts");
  testsupport::Shell("mkdir -p '" + fonts + "' '" + dir.File("out") + "'");
  // Two fonts: one downloaded whole by every job, one whose characters each
  // job adds to the store's file (autoloaded, made by a first run).
  std::string chars;
  for (int c = 'A'; c <= 'Z'; ++c) chars += Char(c, Letter(c));
  FontSpec second;
  second.pitchQ = 100;
  second.typeface = 4102;
  std::string job = Esc("E") + Header(5, FontSpec()) + chars + Esc("(5X") + "THE QUICK BROWN FOX\r\n";
  job += Esc("*c6D") + chars + Esc("(6X") + "JUMPS OVER THE LAZY DOG\f";
  testsupport::WriteFile(dir.File("job.pcl"), job);
  testsupport::WriteFile(dir.File("seed.pcl"), Esc("E") + Header(6, second) + Esc("*c5F") + "\f");
  auto seed = testsupport::RunMorvex({"seed.pcl", "seed.tif", "-S" + fonts + "/", "-SI"}, dir.path());
  ASSERT_EQ(seed.exitCode, 0) << seed.output;
  ASSERT_TRUE(testsupport::FileExists(fonts + "/FID00006.sft"));

  // The single-process reference, in a directory of its own.
  testsupport::Shell("mkdir -p '" + dir.File("alone") + "' && cp '" + fonts + "/FID00006.sft' '" + dir.File("alone") +
                     "/'");
  auto alone = testsupport::RunMorvex({"job.pcl", "alone.tif", "-S" + dir.File("alone") + "/", "-SIA"}, dir.path());
  ASSERT_EQ(alone.exitCode, 0) << alone.output;

  const auto start = std::chrono::steady_clock::now();
  std::string script = "cd '" + dir.path() + "' && for p in 1 2 3 4 5 6 7 8; do ( for j in $(seq 1 50); do '" +
                       std::string(MORVEX_EXE) + "' job.pcl out/$p-$j.tif '-S" + fonts +
                       "/' -SIA < /dev/null > out/$p-$j.log 2>&1 || echo \"$p-$j $?\" >> failed.txt; done ) & done; wait";
  std::string notes;
  ASSERT_EQ(testsupport::Shell(script, &notes), 0) << notes;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("8 processes x 50 jobs: %.1f s\n", seconds);
  EXPECT_FALSE(testsupport::FileExists(dir.File("failed.txt"))) << testsupport::ReadFile(dir.File("failed.txt"));
  for (const std::string& name : testsupport::ListDir(fonts)) {
    EXPECT_TRUE(ValidSft(fonts + "/" + name));
  }
  // The jobs' own files went with them; the shared font has every letter.
  EXPECT_EQ(testsupport::ListDir(fonts), std::vector<std::string>{"FID00006.sft"});
  const std::string shared = testsupport::ReadFile(fonts + "/FID00006.sft");
  for (int c = 'A'; c <= 'Z'; ++c) EXPECT_NE(Le32(shared, 36 + 4 * c), 0u) << static_cast<char>(c);
  const std::string reference = testsupport::ReadFile(dir.File("alone.tif"));
  ASSERT_FALSE(reference.empty());
  for (int p = 1; p <= 8; ++p)
    for (int j = 1; j <= 50; ++j) {
      const std::string name = std::to_string(p) + "-" + std::to_string(j);
      EXPECT_TRUE(testsupport::ReadFile(dir.File("out/" + name + ".tif")) == reference)
          << name << ":" << testsupport::ReadFile(dir.File("out/" + name + ".log"));
    }
}

}  // namespace
