// Encoding speed of the fax encoder on four page images (blank, text-like,
// dense raster, alternating pixels), as G3 one-dimensional rows with EOLs and
// as G4, in pages per second and MB/s of page image. When libtiff's tiffcp
// is installed the same images are coded by it (-c g3:1d:fill and -c g4 from
// an uncompressed TIFF) and the ratio is printed (> 1: faster than libtiff).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "output/fax_encoder.h"

namespace {

constexpr uint32_t kWidth = 1728;
constexpr uint32_t kRows = 2200;
constexpr uint32_t kRowBytes = kWidth / 8;

std::vector<uint8_t> MakePage(int kind) {
  std::vector<uint8_t> page(kRowBytes * kRows, 0);
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < kRows; ++y) {
    uint8_t* row = &page[y * kRowBytes];
    switch (kind) {
      case 1:  // text: lines of glyph-like strokes
        if ((y % 50) > 10 && (y % 50) < 40)
          for (uint32_t x = 10; x < kRowBytes - 10; ++x)
            if (rng() % 3 == 0) row[x] = static_cast<uint8_t>(0x18 << (rng() % 4));
        break;
      case 2:
        for (uint32_t x = 0; x < kRowBytes; ++x) row[x] = static_cast<uint8_t>(rng());
        break;
      case 3:
        std::memset(row, (y & 1) ? 0x55 : 0xAA, kRowBytes);
        break;
      default:
        break;
    }
  }
  return page;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pages per second of our encoder; out receives the coded size.
double OurRate(const std::vector<uint8_t>& page, bool g4, size_t& codedBytes) {
  static FaxEncoder encoder;
  int pages = 0;
  auto start = std::chrono::steady_clock::now();
  do {
    if (g4)
      encoder.Init2D(kWidth, false);
    else
      encoder.Init1D(kWidth, true, true, 0);
    codedBytes = 0;
    for (uint32_t y = 0; y < kRows; ++y) {
      const uint8_t* row = &page[y * kRowBytes];
      codedBytes += encoder.EncodeRow(row, kRowBytes) & 0x7FFF;
    }
    if (g4) codedBytes += encoder.FlushBits();
    ++pages;
  } while (Seconds(start) < 0.5 || pages < 3);
  return pages / Seconds(start);
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// An uncompressed multi-page TIFF of n copies of the page.
bool WriteTiff(const std::string& path, const std::vector<uint8_t>& page, int n) {
  std::vector<uint8_t> f = {'I', 'I', 42, 0};
  Put32(f, 0);
  uint32_t link = 4;
  for (int k = 0; k < n; ++k) {
    uint32_t strip = static_cast<uint32_t>(f.size());
    f.insert(f.end(), page.begin(), page.end());
    uint32_t ifd = static_cast<uint32_t>(f.size());
    std::memcpy(&f[link], &ifd, 4);
    const uint32_t e[][3] = {{256, 4, kWidth}, {257, 4, kRows}, {258, 3, 1}, {259, 3, 1}, {262, 3, 0},
                             {273, 4, strip},  {277, 3, 1},     {278, 4, kRows}, {279, 4, kRowBytes * kRows}};
    Put16(f, 9);
    for (const auto& x : e) {
      Put16(f, x[0]);
      Put16(f, x[1]);
      Put32(f, 1);
      Put32(f, x[2]);
    }
    link = static_cast<uint32_t>(f.size());
    Put32(f, 0);
  }
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(f.data(), 1, f.size(), out) == f.size();
  return std::fclose(out) == 0 && ok;
}

// Pages per second of tiffcp, with the time of a plain uncompressed copy of
// the same file taken off (reading and writing the file is not coding).
double LibtiffRate(const std::string& dir, const std::vector<uint8_t>& page, const char* codec) {
  const int n = 20;
  std::string in = dir + "/in.tif";
  if (!WriteTiff(in, page, n)) return 0;
  auto timed = [&](const char* c) {
    std::string command = std::string("tiffcp -c ") + c + " '" + in + "' '" + dir + "/out.tif' 2>/dev/null";
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      auto start = std::chrono::steady_clock::now();
      if (std::system(command.c_str()) != 0) return -1.0;
      double s = Seconds(start);
      if (s < best) best = s;
    }
    return best;
  };
  double coded = timed(codec);
  double copied = timed("none");
  if (coded <= 0 || copied < 0) return 0;
  double net = coded - copied;
  if (net <= 0) net = coded * 0.05;
  return n / net;
}

}  // namespace

int main() {
  const char* names[] = {"blank", "text", "dense", "alternating"};
  const bool haveTiffcp = std::system("command -v tiffcp >/dev/null 2>&1") == 0;
  char dirTemplate[] = "/tmp/bench_fax_XXXXXX";
  const char* dir = haveTiffcp ? mkdtemp(dirTemplate) : nullptr;
  const double pageMb = kRowBytes * kRows / 1e6;
  std::printf("page image: %u x %u pixels (%.3f MB)\n", kWidth, kRows, pageMb);
  std::printf("%-12s %-6s %12s %10s %12s %14s %8s\n", "image", "coding", "pages/s", "MB/s", "coded bytes",
              "libtiff pg/s", "ratio");
  for (int kind = 0; kind < 4; ++kind) {
    std::vector<uint8_t> page = MakePage(kind);
    for (bool g4 : {false, true}) {
      size_t coded = 0;
      double rate = OurRate(page, g4, coded);
      double theirs = dir != nullptr ? LibtiffRate(dir, page, g4 ? "g4" : "g3:1d:fill") : 0;
      std::printf("%-12s %-6s %12.1f %10.1f %12zu", names[kind], g4 ? "G4" : "G3-1D", rate, rate * pageMb, coded);
      if (theirs > 0)
        std::printf(" %14.1f %8.2f\n", theirs, rate / theirs);
      else
        std::printf(" %14s %8s\n", "-", "-");
    }
  }
  if (dir != nullptr) {
    std::string command = std::string("rm -rf '") + dir + "'";
    if (std::system(command.c_str()) != 0) return 1;
  }
  return 0;
}
