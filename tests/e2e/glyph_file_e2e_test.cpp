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

}  // namespace
