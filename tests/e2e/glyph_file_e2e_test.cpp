// Bitmaps kept between runs in the user's cache change nothing a run
// writes: the first run, the runs that take them up, a run whose cache is
// damaged and a run without a cache make the same pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/run_morvex.h"

using testsupport::ReadFile;
using testsupport::RunMorvex;
using testsupport::ScratchDir;
using testsupport::WriteFile;

namespace {

// Sets XDG_CACHE_HOME for the runs of a test, and puts it back after.
class CacheHome {
 public:
  explicit CacheHome(const std::string& dir) {
    const char* was = std::getenv("XDG_CACHE_HOME");
    had_ = was != nullptr;
    if (had_) old_ = was;
    setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  ~CacheHome() {
    if (had_)
      setenv("XDG_CACHE_HOME", old_.c_str(), 1);
    else
      unsetenv("XDG_CACHE_HOME");
  }
  CacheHome(const CacheHome&) = delete;
  CacheHome& operator=(const CacheHome&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

TEST(GlyphFileEndToEnd, KeptBitmapsMakeTheSamePages) {
  // Text in resident fonts, and labels of a plot in them.
  for (const char* job : {"owl.pcl", "gl-chars.pcl"}) {
    const std::string input = std::string(MORVEX_CORPUS_DIR) + "/" + job;
    if (!testsupport::FileExists(input)) GTEST_SKIP() << "no corpus";
    for (const char* dpi : {"-d200", "-d300"}) {
      SCOPED_TRACE(std::string(job) + " " + dpi);
      ScratchDir dir;
      WriteFile(dir.File("not-a-directory"), "x");
      auto convert = [&](const std::string& cache, const std::string& out) {
        CacheHome home(cache);
        const auto r = RunMorvex({input, dir.File(out), dpi}, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return ReadFile(dir.File(out));
      };
      // No cache can be made under a plain file: every character is rendered.
      const std::string rendered = convert(dir.File("not-a-directory"), "none.tif");
      ASSERT_FALSE(rendered.empty());

      const std::string cache = dir.File("cache");
      const std::string glyphs = cache + "/morvex/glyphs";
      EXPECT_EQ(convert(cache, "first.tif"), rendered);
      const std::string kept = ReadFile(glyphs);
      ASSERT_GT(kept.size(), 1000u);
      EXPECT_EQ(convert(cache, "second.tif"), rendered);
      EXPECT_EQ(ReadFile(glyphs), kept);  // nothing new to add

      // Damage all through the file: what fails its check is rendered again.
      std::string damaged = kept;
      for (size_t i = 40; i < damaged.size(); i += 97) damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
      WriteFile(glyphs, damaged);
      EXPECT_EQ(convert(cache, "damaged.tif"), rendered);
      EXPECT_EQ(convert(cache, "mended.tif"), rendered);
    }
  }
}

// Runs side by side share one cache: each starts with none or a whole file,
// writes its own, and every page comes out the same.
TEST(GlyphFileEndToEnd, RunsSideBySideShareTheCache) {
  const std::string text = std::string(MORVEX_CORPUS_DIR) + "/owl.pcl";
  const std::string plot = std::string(MORVEX_CORPUS_DIR) + "/gl-chars.pcl";
  if (!testsupport::FileExists(text) || !testsupport::FileExists(plot)) GTEST_SKIP() << "no corpus";
  ScratchDir dir;
  WriteFile(dir.File("not-a-directory"), "x");
  std::string want[2];
  {
    CacheHome none(dir.File("not-a-directory"));
    for (int j = 0; j < 2; ++j) {
      const auto r = RunMorvex({j == 0 ? text : plot, dir.File("want.tif"), "-d300"}, dir.path());
      ASSERT_EQ(r.exitCode, 0) << r.output;
      want[j] = ReadFile(dir.File("want.tif"));
    }
  }
  CacheHome shared(dir.File("cache"));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "no cache yet" : "a cache there");
    std::string script = "cd '" + dir.path() + "' || exit 9\n";
    for (int i = 0; i < 8; ++i) {
      const std::string& in = i % 2 == 0 ? text : plot;
      script += "{ '" + std::string(MORVEX_EXE) + "' '" + in + "' out" + std::to_string(i) +
                ".tif -d300 < /dev/null > log" + std::to_string(i) + ".txt 2>&1; echo $? > rc" +
                std::to_string(i) + ".txt; } &\n";
    }
    script += "wait\n";
    WriteFile(dir.File("side-by-side.sh"), script);
    ASSERT_EQ(testsupport::Shell("sh '" + dir.File("side-by-side.sh") + "'"), 0);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(ReadFile(dir.File("rc" + std::to_string(i) + ".txt")), "0\n")
          << ReadFile(dir.File("log" + std::to_string(i) + ".txt"));
      EXPECT_TRUE(ReadFile(dir.File("out" + std::to_string(i) + ".tif")) == want[i % 2]);
    }
    // One whole file, and no file left half-made beside it.
    EXPECT_EQ(testsupport::ListDir(dir.File("cache/morvex")), std::vector<std::string>{"glyphs"});
  }
}

}  // namespace
