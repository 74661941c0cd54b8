// Dense text in downloaded fonts to Group 4 TIFF: a 100-page job that first
// downloads a bitmap font (95 characters, 300 dpi) and a TrueType font
// (Liberation Sans through tools/gen_ttf_softfont.py), then prints 66 lines
// of 80 characters per page, alternating between them, converted in-process.
// Prints pages per second and the kit's glyph cache hit rate; compare with
// bench_text (the same text in resident fonts).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "../tests/support/softfont_pcl.h"
#include "driver/run.h"
#include "kit/kit.h"

namespace {

// A 300-dpi glyph of about 12 points shaped like a letter: a stem, bars
// and, for some codes, a second stem or a diagonal.
softfontpcl::Glyph MakeGlyph(int code) {
  softfontpcl::Glyph g;
  const int w = 18 + code % 9, h = 30;
  for (int y = 0; y < h; ++y) {
    std::string row(static_cast<size_t>(w), '.');
    for (int x = 0; x < w; ++x) {
      bool ink = x < 4;                                       // stem
      ink = ink || (y < 3 && code % 2 == 0);                  // top bar
      ink = ink || (y >= h / 2 - 1 && y <= h / 2 + 1 && code % 3 != 0);  // middle bar
      ink = ink || (y >= h - 3 && code % 5 != 0);             // bottom bar
      ink = ink || (x >= w - 4 && code % 4 == 1);             // right stem
      ink = ink || (code % 7 == 3 && x * h / w >= y - 2 && x * h / w <= y + 2);  // diagonal
      if (ink) row[static_cast<size_t>(x)] = '#';
    }
    g.rows.push_back(row);
  }
  g.left = 1;
  g.top = 30;
  g.deltaQ = 4 * (w + 4);
  return g;
}

}  // namespace

int main() {
  char dirTemplate[] = "/tmp/bench_softfont_XXXXXX";
  const char* dir = mkdtemp(dirTemplate);
  if (dir == nullptr) return 1;
  const std::string in = std::string(dir) + "/dense.pcl";
  const std::string out = std::string(dir) + "/dense.tif";
  const std::string tt = std::string(dir) + "/tt.pcl";

  const std::string gen = std::string("python3 '") + MORVEX_SOURCE_DIR +
                          "/tools/gen_ttf_softfont.py' /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf '" +
                          tt + "' --id 2";
  if (std::system(gen.c_str()) != 0) {
    std::fprintf(stderr, "bench_softfont: the TrueType download could not be made\n");
    return 1;
  }
  std::string job = "\x1b" "E\x1b&l6D";
  softfontpcl::FontSpec font;
  job += softfontpcl::Header(1, font);
  for (int c = 33; c < 127; ++c) job += softfontpcl::Char(c, MakeGlyph(c), c % 2 == 0);
  {
    FILE* f = std::fopen(tt.c_str(), "rb");
    if (f == nullptr) return 1;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) job.append(buf, n);
    std::fclose(f);
  }
  const char* fonts[] = {"\x1b(1X", "\x1b(2X\x1b(s10V"};
  unsigned seed = 12345;
  for (int page = 0; page < 100; ++page) {
    for (int line = 0; line < 66; ++line) {
      job += fonts[(page + line) % 2];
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

  std::string fontSwitch = std::string("-F") + MORVEX_BENCH_FONT_DIR;
  std::string storeSwitch = std::string("-S") + dir + "/";
  const char* argv[] = {"morvex", in.c_str(), out.c_str(), "-H4", fontSwitch.c_str(), storeSwitch.c_str(), "-n-"};
  FILE* saved = std::freopen("/dev/null", "w", stdout);
  (void)saved;
  const auto start = std::chrono::steady_clock::now();
  const int rc = RunMorvex(7, const_cast<char**>(argv));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const kit::CacheStats stats = kit::KitCacheStats();
  std::fprintf(stderr, "\nbench_softfont: exit code %d, 100 pages in %.3f s: %.1f pages/s\n", rc, seconds,
               100.0 / seconds);
  const double lookups = static_cast<double>(stats.hits + stats.misses);
  std::fprintf(stderr,
               "bench_softfont: TrueType glyph cache %llu hits, %llu misses, hit rate %.4f%%, %llu rasteriser calls\n",
               static_cast<unsigned long long>(stats.hits), static_cast<unsigned long long>(stats.misses),
               lookups > 0 ? 100.0 * static_cast<double>(stats.hits) / lookups : 0.0,
               static_cast<unsigned long long>(stats.rasterCalls));
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(tt.c_str());
  rmdir(dir);
  return rc;
}
