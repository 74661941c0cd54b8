// Dense text to Group 4 TIFF: 100 pages of 66 lines by 80 characters in a mix
// of resident fonts (fixed and proportional, roman, bold, italic, two sizes),
// converted in-process. Prints pages per second and the glyph cache's hit
// rate and rasteriser calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "driver/run.h"
#include "kit/kit.h"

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
  unsigned seed = 12345;
  for (int page = 0; page < 100; ++page) {
    for (int line = 0; line < 66; ++line) {
      job += fonts[(page + line) % 6];
      for (int c = 0; c < 80; ++c) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = (seed >> 16) % 100;
        job += r < 15 ? ' ' : static_cast<char>(33 + (seed >> 8) % 94);
      }
      job += "\r\n";
    }
    job += "\f";
  }
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 1;
  std::fwrite(job.data(), 1, job.size(), f);
  std::fclose(f);

  // The resident fonts of the build tree, and quiet output.
  std::string fontSwitch = std::string("-F") + MORVEX_BENCH_FONT_DIR;
  const char* argv[] = {"morvex", in.c_str(), out.c_str(), "-H4", fontSwitch.c_str()};
  FILE* saved = std::freopen("/dev/null", "w", stdout);
  (void)saved;
  const auto start = std::chrono::steady_clock::now();
  const int rc = RunMorvex(5, const_cast<char**>(argv));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const kit::CacheStats stats = kit::KitCacheStats();
  std::fprintf(stderr, "\nbench_text: exit code %d, 100 pages in %.3f s: %.1f pages/s\n", rc, seconds,
               100.0 / seconds);
  const double lookups = static_cast<double>(stats.hits + stats.misses);
  std::fprintf(stderr,
               "bench_text: glyph cache %llu hits, %llu misses, hit rate %.4f%%, %llu rasteriser calls, "
               "%u bytes cached\n",
               static_cast<unsigned long long>(stats.hits), static_cast<unsigned long long>(stats.misses),
               lookups > 0 ? 100.0 * static_cast<double>(stats.hits) / lookups : 0.0,
               static_cast<unsigned long long>(stats.rasterCalls), stats.bytes);
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
  return rc;
}
