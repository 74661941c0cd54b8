// Group 3 decoding speed: a 100-page TIFF Class F file and a 100-page GP3
// file (pages made by netpbm's pbmtog3 and libtiff's fax2tiff/tiffcp from a
// text-like A4 page) are decoded onto the Page through the Reader, and the
// same TIFF is decoded by libtiff (tiffcp -c none) for comparison.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"

namespace {

constexpr int kPages = 100;

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// A fine-resolution A4 page of text-like blobs, 1728 x 2200.
void WritePage(const std::string& path) {
  const int width = 1728, height = 2200, rowBytes = width / 8;
  std::vector<uint8_t> bits(static_cast<size_t>(rowBytes) * height, 0);
  std::mt19937 rng(5);
  for (int top = 120; top + 40 < height - 120; top += 44) {
    int x = 100;
    while (x + 40 < width - 100) {
      int w = 8 + static_cast<int>(rng() % 24);
      if (rng() % 5 == 0) {
        x += w;
        continue;
      }
      for (int y = top; y < top + 28; ++y)
        for (int xx = x; xx < x + w; ++xx)
          if ((xx - x) % 6 < 2 || (y - top) % 10 < 2) bits[y * rowBytes + xx / 8] |= 0x80 >> (xx % 8);
      x += w + 3;
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fprintf(f, "P4\n%d %d\n", width, height);
  std::fwrite(bits.data(), 1, bits.size(), f);
  std::fclose(f);
}

// Decodes every page of the file through the Reader; returns seconds.
double DecodeFile(const std::string& path, int format, int& pages) {
  ResetExitCodeForTests();
  gSettings.inputFormat = format;
  std::strncpy(gSettings.inputFile, path.c_str(), kPathMax - 1);
  double start = Now();
  Reader reader;
  gReader = &reader;
  pages = 0;
  // One parse call per page; the page is cleared as the Writer would.
  int result = 1;
  while (result == 1 && GetExitCode() == 0) {
    result = reader.parse(reader);
    if (result != 0) {
      ++pages;
      gPage->NewPage(0);
    }
  }
  double seconds = Now() - start;
  gReader = nullptr;
  if (format == Settings::inTif) --pages;  // the last call only finds the end of the IFD chain
  return seconds;
}

}  // namespace

int main() {
  if (!Shell("command -v pbmtog3 >/dev/null && command -v fax2tiff >/dev/null && command -v tiffcp >/dev/null")) {
    std::printf("g3_decode: needs pbmtog3, fax2tiff and tiffcp\n");
    return 0;
  }
  char dirTemplate[] = "/tmp/morvex_bench_XXXXXX";
  std::string dir = mkdtemp(dirTemplate);
  std::string page = dir + "/page.pbm";
  WritePage(page);
  std::string list;
  for (int i = 0; i < kPages; ++i) list += " page.tif";
  if (!Shell("cd " + dir + " && pbmtog3 page.pbm > page.g3 && fax2tiff -5 -M -m -o page.tif page.g3 2>/dev/null" +
             " && tiffcp" + list + " doc.tif && for i in $(seq " + std::to_string(kPages) +
             "); do cat page.g3; done > doc.g3")) {
    std::printf("g3_decode: could not make the test files\n");
    return 1;
  }

  // The readers' progress messages go to standard output: silence them.
  std::fflush(stdout);
  int console = dup(1);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  ResetSettings();
  SetDpi(200);
  gPool.Init();
  gPage = new Page();
  int tiffPages = 0, gp3Pages = 0;
  double bestTiff = 1e9, bestGp3 = 1e9;
  for (int run = 0; run < 3; ++run) {
    double t = DecodeFile(dir + "/doc.tif", Settings::inTif, tiffPages);
    if (t < bestTiff) bestTiff = t;
    double g = DecodeFile(dir + "/doc.g3", Settings::inGp3, gp3Pages);
    if (g < bestGp3) bestGp3 = g;
  }
  delete gPage;
  gPage = nullptr;
  double bestLibtiff = 1e9;
  for (int run = 0; run < 3; ++run) {
    double start = Now();
    Shell("cd " + dir + " && tiffcp -c none doc.tif plain.tif");
    double t = Now() - start;
    if (t < bestLibtiff) bestLibtiff = t;
  }
  std::fflush(stdout);
  dup2(console, 1);
  close(console);
  std::printf("g3_decode: TIFF %d pages in %.3f s = %.0f pages/s\n", tiffPages, bestTiff, tiffPages / bestTiff);
  std::printf("g3_decode: GP3  %d pages in %.3f s = %.0f pages/s\n", gp3Pages, bestGp3, gp3Pages / bestGp3);
  std::printf("g3_decode: libtiff tiffcp -c none, %d pages in %.3f s = %.0f pages/s\n", kPages, bestLibtiff,
              kPages / bestLibtiff);
  Shell("rm -rf " + dir);
  return 0;
}
