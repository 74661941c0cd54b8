// Parses a generated 1000-page PCL stream of text lines and positioning
// commands through the Reader and the PCL parser (pages are ended without a
// Writer, so only the interpreter is measured) and prints MB/s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

namespace {

// text = false leaves out the printable text, so that only the token parser,
// the command handlers and the cursor are measured.
std::string MakeJob(int pages, bool text) {
  std::string job = "\x1b" "E\x1b&l0o2a6d1e60F\x1b(8U\x1b(s0p10h12v0s0b3T";
  char line[160];
  for (int p = 0; p < pages; ++p) {
    for (int row = 0; row < 60; ++row) {
      std::snprintf(line, sizeof line, "\x1b&a%dR\x1b&a%dC", row, (row * 7) % 20);
      job += line;
      if (text) job += "The quick brown fox jumps over the lazy dog; 0123456789 ";
      std::snprintf(line, sizeof line, "\x1b*p%dx%dY\x1b&a+120H", 300 + row * 5, 200 + row * 50);
      job += line;
      if (text) job += "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS";
      job += "\r\n";
    }
    job += "\f";
  }
  return job;
}

// Parses the job three times and returns the best time in seconds, or a
// negative value when parsing failed.
double TimeJob(const std::string& job, const std::string& dir) {
  std::string path = dir + "/job.pcl";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return -1;
  std::fwrite(job.data(), 1, job.size(), f);
  std::fclose(f);

  ResetSettings();
  SetDpi(200);
  std::snprintf(gSettings.inputFile, sizeof gSettings.inputFile, "%s", path.c_str());
  std::snprintf(gSettings.tempPath, sizeof gSettings.tempPath, "%s", dir.c_str());
  gSettings.inputFormat = Settings::inPcl;

  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    gPool.Release();
    gPool.Init();
    ResetPclStateForTests();
    Page* page = new Page();
    gPage = page;
    Reader* reader = new Reader();
    gReader = reader;
    auto start = std::chrono::steady_clock::now();
    reader->Run();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(end - start).count());
    delete reader;
    delete page;
    gReader = nullptr;
    gPage = nullptr;
  }
  return GetExitCode() == 0 ? best : -1;
}

}  // namespace

int main() {
  const int kPages = 1000;
  std::string dir = std::filesystem::temp_directory_path().string() + "/morvex_bench_pcl";
  std::filesystem::create_directories(dir);
  for (bool text : {true, false}) {
    std::string job = MakeJob(kPages, text);
    double seconds = TimeJob(job, dir);
    if (seconds < 0) {
      std::printf("\nparse failed, exit code %u\n", GetExitCode());
      std::filesystem::remove_all(dir);
      return 1;
    }
    double mb = static_cast<double>(job.size()) / 1e6;
    std::printf("\npcl_parse: %d pages of %s, %.1f MB of PCL in %.3f s: %.1f MB/s", kPages,
                text ? "text and positioning" : "positioning only", mb, seconds, mb / seconds);
  }
  std::printf("\n");
  std::filesystem::remove_all(dir);
  return 0;
}
