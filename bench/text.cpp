// Dense text to Group 4 TIFF: 100 pages of 66 lines by 80 characters in a mix
// of resident fonts (fixed and proportional, roman, bold, italic, two sizes),
// converted in-process. Prints pages per second and the glyph cache's hit
// rate and rasteriser calls.
#include <cstdio>
#include <string>
#include <unistd.h>

#include "dense_text.h"

int main() {
  char dirTemplate[] = "/tmp/bench_text_XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (dir == nullptr) return 1;
  const std::string in = std::string(dir) + "/dense.pcl";
  const std::string out = std::string(dir) + "/dense.tif";

  const char* fonts[] = {
      "\x1b(8U\x1b(s0p10h12v0s0b4099T",   // Courier
      "\x1b(8U\x1b(s1p10v0s0b4101T",      // CG Times 10 pt
      "\x1b(8U\x1b(s1p10v0s3b4148T",      // Univers bold
      "\x1b(8U\x1b(s1p10v1s0b16602T",     // Arial italic
      "\x1b(10U\x1b(s0p12h10v0s0b4102T",  // Letter Gothic, PC-8
      "\x1b(19U\x1b(s1p9v0s0b16901T",     // Times New Roman 9 pt
  };
  std::string job = "\x1b" "E\x1b&l6D";
  benchtext::AppendPages(job, fonts, 6, 100);
  if (!benchtext::WriteJob(in, job)) return 1;

  // The resident fonts of the build tree, and quiet output.
  std::string fontSwitch = std::string("-F") + MORVEX_BENCH_FONT_DIR;
  const char* argv[] = {"morvex", in.c_str(), out.c_str(), "-H4", fontSwitch.c_str()};
  const int rc = benchtext::TimedRun("bench_text", 5, argv, 100);
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return rc;
}
