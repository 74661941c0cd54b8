// Shared by the text benchmarks: a dense text job (66 lines of 80 random
// characters a page, each line in the next of the given font selections) and
// a timed in-process conversion that reports pages per second and the font
// kit's glyph cache.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

#include "driver/run.h"
#include "kit/kit.h"

namespace benchtext {

inline void AppendPages(std::string& job, const char* const* fonts, int fontCount, int pages) {
  unsigned seed = 12345;
  for (int page = 0; page < pages; ++page) {
    for (int line = 0; line < 66; ++line) {
      job += fonts[(page + line) % fontCount];
      for (int c = 0; c < 80; ++c) {
        seed = seed * 1103515245u + 12345u;
        const unsigned r = (seed >> 16) % 100;
        job += r < 15 ? ' ' : static_cast<char>(33 + (seed >> 8) % 94);
      }
      job += "\r\n";
    }
    job += "\f";
  }
}

inline bool WriteJob(const std::string& path, const std::string& job) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(job.data(), 1, job.size(), f) == job.size();
  return std::fclose(f) == 0 && ok;
}

// Runs the conversion with stdout silenced and prints, under name, its exit
// code, pages per second and the glyph cache figures; returns the exit code.
inline int TimedRun(const char* name, int argc, const char** argv, int pages) {
  FILE* saved = std::freopen("/dev/null", "w", stdout);
  (void)saved;
  const auto start = std::chrono::steady_clock::now();
  const int rc = RunMorvex(argc, const_cast<char**>(argv));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const kit::CacheStats stats = kit::KitCacheStats();
  std::fprintf(stderr, "\n%s: exit code %d, %d pages in %.3f s: %.1f pages/s\n", name, rc, pages, seconds,
               pages / seconds);
  const double lookups = static_cast<double>(stats.hits + stats.misses);
  std::fprintf(stderr,
               "%s: glyph cache %llu hits, %llu misses, hit rate %.4f%%, %llu rasteriser calls, %u bytes cached\n",
               name, static_cast<unsigned long long>(stats.hits), static_cast<unsigned long long>(stats.misses),
               lookups > 0 ? 100.0 * static_cast<double>(stats.hits) / lookups : 0.0,
               static_cast<unsigned long long>(stats.rasterCalls), stats.bytes);
  return rc;
}

}  // namespace benchtext
