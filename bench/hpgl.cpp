// HP-GL/2 speed: the corpus plot grashopp.pcl, generated pages of 100,000
// short vectors, filled polygons, labels and commands that draw nothing, run
// through the Reader, the PCL parser and the
// HP-GL/2 interpreter onto the page (pages are ended without a Writer).
// Prints pages per second and vectors per second (thread CPU time, best of
// several runs). HPGL_VECTORS=n changes the number of vectors.
#include <algorithm>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/messages.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

namespace {

// One page: 100,000 pen-down vectors of 5 to 40 plotter units in all
// directions, wandering over the page as one polyline, in lines of 20 pairs.
std::string VectorPage(int vectors, int width) {
  std::string job = "\x1b" "E\x1b%0BIN;SP1;";
  if (width > 0) job += "PW" + std::to_string(width / 10) + "." + std::to_string(width % 10) + ";";
  job += "PA4000,5000;PD";
  uint32_t seed = 12345;
  int x = 4000, y = 5000;
  char pair[32];
  for (int i = 0; i < vectors; ++i) {
    seed = seed * 1103515245u + 12345u;
    int dx = static_cast<int>((seed >> 16) % 71) - 35;
    int dy = static_cast<int>((seed >> 8) % 71) - 35;
    if (dx > -5 && dx < 5) dx = dx < 0 ? -5 : 5;
    x = std::clamp(x + dx, 100, 9000);
    y = std::clamp(y + dy, 100, 7000);
    std::snprintf(pair, sizeof pair, "%d,%d%s", x, y, (i + 1) % 20 == 0 ? ";PD" : ",");
    job += pair;
  }
  job += "0,0;PU;\x1b%0A\f";
  return job;
}

// One page of 1,000 filled polygons: wedges, rectangles and pentagons in
// turn, with solid, hatched and shaded fill types.
std::string PolygonPage() {
  std::string job = "\x1b" "E\x1b%0BIN;SP1;";
  const char* fills[] = {"FT1;", "FT3,40,45;", "FT4,60,30;", "FT10,25;"};
  char cmd[160];
  for (int i = 0; i < 1000; ++i) {
    int x = 300 + (i % 40) * 240, y = 300 + (i / 40) * 290;
    job += fills[i % 4];
    switch (i % 3) {
      case 0: std::snprintf(cmd, sizeof cmd, "PA%d,%d;WG110,%d,%d;", x, y, i % 360, 60 + i % 300); break;
      case 1: std::snprintf(cmd, sizeof cmd, "PA%d,%d;RR200,240;", x - 100, y - 120); break;
      default:
        std::snprintf(cmd, sizeof cmd, "PA%d,%d;PM0;PD%d,%d,%d,%d,%d,%d,%d,%d;PU;PM2;FP;", x, y + 120, x + 110, y + 40,
                      x + 70, y - 110, x - 70, y - 110, x - 110, y + 40);
        break;
    }
    job += cmd;
  }
  job += "\x1b%0A\f";
  return job;
}

// One page of 2,000 stick-font labels of 12 characters at four sizes and
// directions.
std::string LabelPage() {
  std::string job = "\x1b" "E\x1b%0BIN;SP1;";
  const char* styles[] = {"SI;DI;", "SI0.15,0.2;DI;", "SI;DI1,1;", "SI0.1,0.15;DI0,1;"};
  char cmd[96];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(cmd, sizeof cmd, "%sPA%d,%d;LBLabel %06d\x03", styles[i % 4], 200 + (i % 8) * 1200,
                  200 + (i / 8) * 30, i);
    job += cmd;
  }
  job += "\x1b%0A\f";
  return job;
}

// One page of 300,000 commands that draw nothing, as plotting programs send
// them around every filled shape (transparency, fill type, polygon mode):
// what reading and dispatching a command costs.
constexpr int kShortCommands = 300000;
std::string ShortCommandPage() {
  std::string job = "\x1b" "E\x1b%0BIN;SP1;";
  for (int i = 0; i < kShortCommands / 3; ++i) job += "TR0;FT1;PM2;";
  job += "\x1b%0A\f";
  return job;
}

// CPU time of this thread: the machine may be shared, and the figures
// should not depend on what else runs.
double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Runs the job `runs` times and returns the best CPU time in seconds, or a
// negative value when the job failed.
double TimeJob(const std::string& job, const std::string& dir, int runs) {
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
  for (int run = 0; run < runs; ++run) {
    gPool.Release();
    gPool.Init();
    ResetPclStateForTests();
    Page* page = new Page();
    gPage = page;
    Reader* reader = new Reader();
    gReader = reader;
    double start = ThreadSeconds();
    reader->Run();
    best = std::min(best, ThreadSeconds() - start);
    delete reader;
    delete page;
    gReader = nullptr;
    gPage = nullptr;
  }
  return GetExitCode() == 0 ? best : -1;
}

}  // namespace

int main() {
  std::string dir = std::filesystem::temp_directory_path().string() + "/morvex_bench_hpgl";
  std::filesystem::create_directories(dir);
  // Progress lines of the job go to the console; keep the figures readable.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 1;
  std::string report;
  char line[200];

  std::string corpus = std::string(MORVEX_BENCH_CORPUS_DIR) + "/grashopp.pcl";
  std::ifstream in(corpus, std::ios::binary);
  if (in) {
    std::stringstream data;
    data << in.rdbuf();
    double seconds = TimeJob(data.str(), dir, 5);
    if (seconds < 0) {
      std::snprintf(line, sizeof line, "\nhpgl: grashopp.pcl failed, exit code %u", GetExitCode());
    } else {
      std::snprintf(line, sizeof line, "\nhpgl: grashopp.pcl (1 page, %zu KB): %.2f ms, %.0f pages/s",
                    data.str().size() / 1024, seconds * 1e3, 1 / seconds);
    }
    report += line;
  } else {
    report += "\nhpgl: grashopp.pcl not found, skipped";
  }

  const int kVectors = std::getenv("HPGL_VECTORS") ? std::atoi(std::getenv("HPGL_VECTORS")) : 100000;
  for (int width : {0, 5, 20}) {
    double seconds = TimeJob(VectorPage(kVectors, width), dir, 9);
    if (seconds < 0) {
      std::snprintf(line, sizeof line, "\nhpgl: vector page failed, exit code %u", GetExitCode());
    } else {
      std::snprintf(line, sizeof line,
                    "\nhpgl: page of %d short vectors, pen %s: %.2f ms a page, %.0f pages/s, %.2f M vectors/s",
                    kVectors, width == 0 ? "1 dot" : (width == 5 ? "0.5 mm" : "2.0 mm"), seconds * 1e3,
                    1 / seconds, kVectors / seconds / 1e6);
    }
    report += line;
  }
  struct Named {
    const char* name;
    std::string job;
  } pages[] = {{"page of 1,000 filled polygons", PolygonPage()}, {"page of 2,000 stick-font labels", LabelPage()}};
  for (const Named& page : pages) {
    double seconds = TimeJob(page.job, dir, 9);
    if (seconds < 0) {
      std::snprintf(line, sizeof line, "\nhpgl: %s failed, exit code %u", page.name, GetExitCode());
    } else {
      std::snprintf(line, sizeof line, "\nhpgl: %s: %.2f ms a page, %.0f pages/s", page.name, seconds * 1e3,
                    1 / seconds);
    }
    report += line;
  }
  const double seconds = TimeJob(ShortCommandPage(), dir, 9);
  if (seconds < 0) {
    std::snprintf(line, sizeof line, "\nhpgl: short-command page failed, exit code %u", GetExitCode());
  } else {
    std::snprintf(line, sizeof line, "\nhpgl: page of %d short commands: %.2f ms a page, %.1f ns a command",
                  kShortCommands, seconds * 1e3, seconds * 1e9 / kShortCommands);
  }
  report += line;
  std::fprintf(stderr, "%s\n", report.c_str());
  std::filesystem::remove_all(dir);
  return 0;
}
