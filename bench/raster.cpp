// Converts two generated one-page PCL jobs to RAW through the whole program
// and prints pages/s and MB/s of PCL:
//  - a full 600-dpi raster page (8.5 x 11 inches of dense, text-like rows,
//    delta-row and PackBits compressed as a LaserJet 4 driver sends them),
//    scaled to the 200-dpi page;
//  - a page of 10,000 small rectangles (black, white, shaded and hatched).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"

namespace {

std::string PackBits(const std::vector<uint8_t>& row, size_t n) {
  std::string out;
  size_t i = 0;
  while (i < n) {
    size_t run = 1;
    while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 3) {
      out += static_cast<char>(257 - run);
      out += static_cast<char>(row[i]);
      i += run;
      continue;
    }
    size_t start = i;
    while (i < n && i - start < 127) {
      size_t r = 1;
      while (i + r < n && r < 3 && row[i + r] == row[i]) ++r;
      if (r >= 3) break;
      ++i;
    }
    out += static_cast<char>(i - start - 1);
    out.append(reinterpret_cast<const char*>(row.data() + start), i - start);
  }
  return out;
}

// Delta row against the seed: runs of changed bytes, at most 8 per command.
std::string DeltaRow(const std::vector<uint8_t>& row, const std::vector<uint8_t>& seed) {
  std::string out;
  size_t last = 0;
  size_t i = 0;
  while (i < row.size()) {
    if (row[i] == seed[i]) {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < row.size() && i - start < 8 && row[i] != seed[i]) ++i;
    size_t offset = start - last;
    size_t count = i - start;
    if (offset < 31) {
      out += static_cast<char>((count - 1) << 5 | offset);
    } else {
      out += static_cast<char>((count - 1) << 5 | 31);
      offset -= 31;
      while (offset >= 255) {
        out += '\xFF';
        offset -= 255;
      }
      out += static_cast<char>(offset);
    }
    out.append(reinterpret_cast<const char*>(row.data() + start), count);
    last = i;
  }
  return out;
}

std::string RasterPage() {
  const int width = 5100 / 8;  // 8.5 inches at 600 dpi
  const int rows = 6600;       // 11 inches
  std::string job = "\x1b" "E\x1b&u600D\x1b*p0x0Y\x1b*t600R\x1b*r1A";
  std::vector<uint8_t> row(width), seed(width, 0);
  uint32_t rng = 12345;
  auto next = [&]() { return rng = rng * 1103515245u + 12345u; };
  std::vector<uint8_t> glyphs(width);
  for (int y = 0; y < rows; ++y) {
    int line = y % 100;  // a text line of 70 rows, then 30 rows of leading
    if (line == 0)
      for (auto& g : glyphs) g = static_cast<uint8_t>(next() >> 24);
    for (int x = 0; x < width; ++x) {
      uint8_t v = 0;
      if (line < 70 && x > 60 && x < width - 60) {
        uint8_t g = glyphs[x];
        v = (line / 7 + x) % 3 == 0 ? g : static_cast<uint8_t>(g & 0x3C);
      }
      row[static_cast<size_t>(x)] = v;
    }
    std::string data;
    char head[32];
    if (y % 2 == 0) {
      data = DeltaRow(row, seed);
      std::snprintf(head, sizeof head, "\x1b*b3m%zuW", data.size());
    } else {
      size_t n = row.size();
      while (n > 0 && row[n - 1] == 0) --n;
      data = PackBits(row, n);
      std::snprintf(head, sizeof head, "\x1b*b2m%zuW", data.size());
    }
    job += head;
    job += data;
    seed = row;
  }
  job += "\x1b*rB\f";
  return job;
}

std::string RectanglePage() {
  std::string job = "\x1b" "E";
  char cmd[96];
  for (int i = 0; i < 10000; ++i) {
    int x = (i * 37) % 2400;
    int y = (i * 53) % 3100;
    int w = 4 + (i % 60);
    int h = 2 + (i % 25);
    int fill = i % 4;
    const char* tail = fill == 0 ? "0P" : fill == 1 ? "1P" : fill == 2 ? "30g2P" : "3g3P";
    std::snprintf(cmd, sizeof cmd, "\x1b*p%dx%dY\x1b*c%da%db%s", x, y, w, h, tail);
    job += cmd;
  }
  job += "\f";
  return job;
}

// Runs the conversion `runs` times and returns the best time in seconds
// (negative when a run failed).
double Time(const std::string& job, const std::string& dir, int runs) {
  std::string in = dir + "/job.pcl";
  std::string out = dir + "/job.raw";
  FILE* f = std::fopen(in.c_str(), "wb");
  if (!f) return -1;
  std::fwrite(job.data(), 1, job.size(), f);
  std::fclose(f);
  double best = 1e9;
  for (int r = 0; r < runs; ++r) {
    std::vector<std::string> args = {"morvex", in, out, "-P" + dir + "/"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The program's console lines go to /dev/null while timing.
    std::fflush(stdout);
    std::fflush(stderr);
    int saved = dup(1);
    int savedErr = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    auto start = std::chrono::steady_clock::now();
    int code = RunMorvex(static_cast<int>(argv.size()), argv.data());
    auto end = std::chrono::steady_clock::now();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved, 1);
    dup2(savedErr, 2);
    close(saved);
    close(savedErr);
    close(null);
    if (code != 0) return -1;
    best = std::min(best, std::chrono::duration<double>(end - start).count());
  }
  return best;
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "morvex_bench_raster").string();
  std::filesystem::create_directories(dir);
  struct Job {
    const char* name;
    std::string pcl;
  } jobs[] = {{"600-dpi raster page", RasterPage()}, {"10,000 rectangles", RectanglePage()}};
  for (const Job& job : jobs) {
    double t = Time(job.pcl, dir, 5);
    if (t < 0) {
      std::printf("%-22s conversion failed\n", job.name);
      return 1;
    }
    double mb = job.pcl.size() / 1e6;
    std::printf("%-22s %8.2f MB PCL  %7.1f ms/page  %7.2f pages/s  %7.1f MB/s\n", job.name, mb, t * 1000, 1 / t,
                mb / t);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
