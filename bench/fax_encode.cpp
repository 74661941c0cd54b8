// Encoding speed of the fax encoder on four page images (blank, text-like,
// dense raster, alternating pixels), and on the pages of any 1728-pixel-wide
// PBM files named on the command line (cut or padded to the same height), as G3 one-dimensional rows with EOLs (in
// both bit orders) and as G4, in pages per second and MB/s of page image.
//
// When libtiff is installed (libtiff.so.6 or libtiff.so.5, loaded at run
// time) the same page is coded by libtiff's own encoder with the matching
// options (Group 3 1-D with fill bits, or Group 4; the same fill order),
// writing into a sink that only counts bytes. Only the coding is timed on
// both sides: our rows through FaxEncoder::EncodeRow, libtiff's page through
// TIFFWriteEncodedStrip, in thread CPU time. Each figure is the best of
// several repetitions, and the ratio (> 1: faster than libtiff) is printed per image and coding.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "output/fax_encoder.h"

namespace {

constexpr uint32_t kWidth = 1728;
constexpr uint32_t kRows = 2200;
constexpr uint32_t kRowBytes = kWidth / 8;
constexpr int kRepetitions = 9;
constexpr double kMinSeconds = 0.05;  // each repetition codes pages for at least this long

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

// The thread's CPU time: the machine may be shared, and time spent waiting
// for a processor is not coding time.
double Now() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

enum class Coding { G3Msb, G3Lsb, G4 };

const char* CodingName(Coding c) {
  switch (c) {
    case Coding::G3Msb: return "G3-1D";
    case Coding::G3Lsb: return "G3-1D/L";
    case Coding::G4: return "G4";
  }
  return "?";
}

// Codes pages with code() (which codes one page and returns its seconds)
// for at least kMinSeconds; returns the seconds of one page.
template <typename F>
double PageSeconds(F code) {
  int pages = 0;
  double total = 0;
  do {
    total += code();
    ++pages;
  } while (total < kMinSeconds);
  return total / pages;
}

FaxEncoder encoder;
size_t sinkBytes = 0;  // keeps the coded lengths observable

// Seconds to code the page with our encoder; coded receives the coded size.
double OurPage(const std::vector<uint8_t>& page, Coding coding, size_t& coded) {
  if (coding == Coding::G4)
    encoder.Init2D(kWidth, false);
  else
    encoder.Init1D(kWidth, coding == Coding::G3Lsb, true, 0);
  const double start = Now();
  size_t bytes = 0;
  for (uint32_t y = 0; y < kRows; ++y) bytes += encoder.EncodeRow(&page[y * kRowBytes], kRowBytes) & 0x7FFF;
  if (coding == Coding::G4) bytes += encoder.FlushBits();
  double s = Now() - start;
  coded = bytes;
  sinkBytes += bytes;
  return s;
}

// The few libtiff entry points the comparison needs, found at run time.
struct Libtiff {
  using ReadWrite = long (*)(void*, void*, long);
  using SeekProc = uint64_t (*)(void*, uint64_t, int);
  using CloseProc = int (*)(void*);
  using SizeProc = uint64_t (*)(void*);
  using MapProc = int (*)(void*, void**, uint64_t*);
  using UnmapProc = void (*)(void*, void*, uint64_t);
  using Handler = void (*)(const char*, const char*, va_list);

  void* (*clientOpen)(const char*, const char*, void*, ReadWrite, ReadWrite, SeekProc, CloseProc, SizeProc,
                      MapProc, UnmapProc) = nullptr;
  int (*setField)(void*, uint32_t, ...) = nullptr;
  long (*writeEncodedStrip)(void*, uint32_t, void*, long) = nullptr;
  void (*close)(void*) = nullptr;
  Handler (*setErrorHandler)(Handler) = nullptr;
  Handler (*setWarningHandler)(Handler) = nullptr;

  bool Load() {
    void* lib = dlopen("libtiff.so.6", RTLD_NOW);
    if (lib == nullptr) lib = dlopen("libtiff.so.5", RTLD_NOW);
    if (lib == nullptr) return false;
    clientOpen = reinterpret_cast<decltype(clientOpen)>(dlsym(lib, "TIFFClientOpen"));
    setField = reinterpret_cast<decltype(setField)>(dlsym(lib, "TIFFSetField"));
    writeEncodedStrip = reinterpret_cast<decltype(writeEncodedStrip)>(dlsym(lib, "TIFFWriteEncodedStrip"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib, "TIFFClose"));
    setErrorHandler = reinterpret_cast<decltype(setErrorHandler)>(dlsym(lib, "TIFFSetErrorHandler"));
    setWarningHandler = reinterpret_cast<decltype(setWarningHandler)>(dlsym(lib, "TIFFSetWarningHandler"));
    if (clientOpen == nullptr || setField == nullptr || writeEncodedStrip == nullptr || close == nullptr)
      return false;
    if (setErrorHandler != nullptr) setErrorHandler(nullptr);
    if (setWarningHandler != nullptr) setWarningHandler(nullptr);
    return true;
  }
};

// A write-only file for libtiff that keeps no data, only the position and size.
struct CountingSink {
  uint64_t position = 0;
  uint64_t size = 0;
  uint64_t written = 0;
};

long SinkRead(void*, void*, long) { return 0; }
long SinkWrite(void* h, void*, long n) {
  auto* s = static_cast<CountingSink*>(h);
  s->position += static_cast<uint64_t>(n);
  s->written += static_cast<uint64_t>(n);
  s->size = std::max(s->size, s->position);
  return n;
}
uint64_t SinkSeek(void* h, uint64_t offset, int whence) {
  auto* s = static_cast<CountingSink*>(h);
  if (whence == SEEK_SET) s->position = offset;
  if (whence == SEEK_CUR) s->position += offset;
  if (whence == SEEK_END) s->position = s->size + offset;
  return s->position;
}
int SinkClose(void*) { return 0; }
uint64_t SinkSize(void* h) { return static_cast<CountingSink*>(h)->size; }
int SinkMap(void*, void**, uint64_t*) { return 0; }
void SinkUnmap(void*, void*, uint64_t) {}

// Seconds libtiff takes to code the page as one strip (the directory set-up
// and the close are not timed); 0 when libtiff refuses.
double LibtiffPage(const Libtiff& tiff, std::vector<uint8_t>& page, Coding coding, size_t& coded) {
  CountingSink sink;
  void* t = tiff.clientOpen("bench.tif", "w", &sink, SinkRead, SinkWrite, SinkSeek, SinkClose, SinkSize, SinkMap,
                            SinkUnmap);
  if (t == nullptr) return 0;
  tiff.setField(t, 256u, kWidth);               // ImageWidth
  tiff.setField(t, 257u, kRows);                // ImageLength
  tiff.setField(t, 258u, 1);                    // BitsPerSample
  tiff.setField(t, 277u, 1);                    // SamplesPerPixel
  tiff.setField(t, 262u, 0);                    // Photometric: white is zero
  tiff.setField(t, 266u, coding == Coding::G3Lsb ? 2 : 1);  // FillOrder
  tiff.setField(t, 278u, kRows);                // RowsPerStrip: the page is one strip
  tiff.setField(t, 259u, coding == Coding::G4 ? 4 : 3);      // Compression
  if (coding != Coding::G4) tiff.setField(t, 292u, 4u);      // Group3Options: 1-D, fill bits
  const uint64_t before = sink.written;
  const double start = Now();
  long r = tiff.writeEncodedStrip(t, 0, page.data(), static_cast<long>(page.size()));
  double s = Now() - start;
  coded = static_cast<size_t>(sink.written - before);
  tiff.close(t);
  if (r < 0) return 0;
  // libtiff may keep the last part of the strip buffered until the close.
  if (coded == 0) coded = static_cast<size_t>(sink.written);
  return s;
}

// The first image of a raw PBM file (P4), cut or padded with white to
// kRows rows; empty when the file is no such image 1728 pixels wide.
std::vector<uint8_t> ReadPbm(const char* path) {
  std::vector<uint8_t> page;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return page;
  unsigned width = 0;
  unsigned height = 0;
  if (std::fscanf(f, "P4 %u %u", &width, &height) == 2 && width == kWidth && std::fgetc(f) != EOF) {
    page.assign(kRowBytes * kRows, 0);
    const size_t rows = std::min<size_t>(height, kRows);
    if (std::fread(page.data(), kRowBytes, rows, f) != rows) page.clear();
  }
  std::fclose(f);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> names = {"blank", "text", "dense", "alternating"};
  std::vector<std::vector<uint8_t>> pages;
  for (int kind = 0; kind < 4; ++kind) pages.push_back(MakePage(kind));
  for (int k = 1; k < argc; ++k) {
    pages.push_back(ReadPbm(argv[k]));
    if (pages.back().empty()) {
      std::fprintf(stderr, "%s: not a raw PBM image %u pixels wide\n", argv[k], kWidth);
      return 2;
    }
    const char* slash = std::strrchr(argv[k], '/');
    names.push_back(slash != nullptr ? slash + 1 : argv[k]);
  }
  Libtiff tiff;
  const bool haveLibtiff = tiff.Load();
  const double pageMb = kRowBytes * kRows / 1e6;
  std::printf("page image: %u x %u pixels (%.3f MB); best of %d repetitions\n", kWidth, kRows, pageMb,
              kRepetitions);
  if (!haveLibtiff) std::printf("libtiff not found: no comparison\n");
  std::printf("%-12s %-8s %10s %9s %11s %13s %8s\n", "image", "coding", "pages/s", "MB/s", "coded bytes",
              "libtiff pg/s", "ratio");
  double worst = 1e9;
  for (size_t kind = 0; kind < pages.size(); ++kind) {
    std::vector<uint8_t>& page = pages[kind];
    for (Coding coding : {Coding::G3Msb, Coding::G3Lsb, Coding::G4}) {
      // The two coders take turns, so that both meet the same machine load;
      // each keeps its best repetition.
      size_t coded = 0;
      size_t theirCoded = 0;
      double ours = 1e9;
      double theirs = haveLibtiff ? 1e9 : 0;
      for (int rep = 0; rep < kRepetitions; ++rep) {
        ours = std::min(ours, PageSeconds([&] { return OurPage(page, coding, coded); }));
        if (haveLibtiff) theirs = std::min(theirs, PageSeconds([&] {
                                             double s = LibtiffPage(tiff, page, coding, theirCoded);
                                             return s > 0 ? s : 1.0;
                                           }));
      }
      std::printf("%-12s %-8s %10.1f %9.1f %11zu", names[kind], CodingName(coding), 1 / ours, pageMb / ours, coded);
      if (theirs > 0 && theirs < 1.0) {
        std::printf(" %13.1f %8.2f\n", 1 / theirs, theirs / ours);
        worst = std::min(worst, theirs / ours);
      } else {
        std::printf(" %13s %8s\n", "-", "-");
      }
    }
  }
  if (haveLibtiff) std::printf("lowest ratio: %.2f\n", worst);
  return sinkBytes == 0 ? 1 : 0;
}
