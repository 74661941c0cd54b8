// Dense text in downloaded fonts to Group 4 TIFF: a 100-page job that first
// downloads a bitmap font (95 characters, 300 dpi) and a TrueType font
// (Liberation Sans through tools/gen_ttf_softfont.py), then prints 66 lines
// of 80 characters per page, alternating between them, converted in-process.
// Prints pages per second and the kit's glyph cache hit rate; compare with
// bench_text (the same text in resident fonts).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "../tests/support/softfont_pcl.h"
#include "dense_text.h"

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
  benchtext::AppendPages(job, fonts, 2, 100);
  if (!benchtext::WriteJob(in, job)) return 1;

  std::string fontSwitch = std::string("-F") + MORVEX_BENCH_FONT_DIR;
  std::string storeSwitch = std::string("-S") + dir + "/";
  const char* argv[] = {"morvex", in.c_str(), out.c_str(), "-H4", fontSwitch.c_str(), storeSwitch.c_str(), "-n-"};
  const int rc = benchtext::TimedRun("bench_softfont", 7, argv, 100);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(tt.c_str());
  rmdir(dir);
  return rc;
}
