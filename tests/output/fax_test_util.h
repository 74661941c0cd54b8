// Helpers for the output tests: temporary directories, running the
// independent readers (libtiff, netpbm, ImageMagick, poppler), PBM images and
// a minimal TIFF wrapper for raw CCITT data.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace faxtest {

inline std::string MakeTempDir() {
  std::string pattern = ::testing::TempDir() + "morvex_fax_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made != nullptr ? std::string(made) : std::string();
}

inline void RemoveTree(const std::string& dir) {
  if (dir.empty()) return;
  std::string command = "rm -rf '" + dir + "'";
  int rc = std::system(command.c_str());
  (void)rc;
}

// A temporary directory removed at the end of the scope.
struct TempDir {
  TempDir() : path(MakeTempDir()) {}
  ~TempDir() { RemoveTree(path); }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

inline bool HaveTool(const std::string& name) {
  std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Runs a shell command; output gets standard output and error together.
inline int RunShell(const std::string& command, std::string* output = nullptr) {
  std::string full = command + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, got);
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same, under a name that test fixtures (whose base class has a Run)
// can call unqualified.
inline int Run(const std::string& command, std::string* output = nullptr) { return RunShell(command, output); }

// Runs a command whose standard output goes to a file and whose standard
// error is returned in errors.
inline int RunToFile(const std::string& command, const std::string& outFile, std::string* errors) {
  std::string errFile = outFile + ".stderr";
  std::string full = command + " >'" + outFile + "' 2>'" + errFile + "'";
  int status = std::system(full.c_str());
  std::ifstream in(errFile, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove(errFile.c_str());
  if (errors != nullptr) *errors = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A 1-bit image, rows of (width + 7) / 8 bytes, leftmost pixel in the most
// significant bit, 1 = black.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bits;

  uint32_t RowBytes() const { return (width + 7) / 8; }
  uint8_t* Row(uint32_t y) { return bits.data() + static_cast<size_t>(y) * RowBytes(); }
  const uint8_t* Row(uint32_t y) const { return bits.data() + static_cast<size_t>(y) * RowBytes(); }
  bool Pixel(uint32_t x, uint32_t y) const { return (Row(y)[x / 8] >> (7 - x % 8)) & 1; }
  void Set(uint32_t x, uint32_t y) { Row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
  static Image Blank(uint32_t w, uint32_t h) {
    Image image;
    image.width = w;
    image.height = h;
    image.bits.assign(static_cast<size_t>(image.RowBytes()) * h, 0);
    return image;
  }
};

// Reads a PBM (P1, P4), PGM (P5) or PPM (P6); grey and colour pixels darker
// than half the maximum count as black.
inline bool ReadPbm(const std::string& path, Image& image) {
  std::vector<uint8_t> data = ReadFile(path);
  size_t pos = 0;
  auto skipSpace = [&] {
    while (pos < data.size()) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else if (std::isspace(data[pos])) {
        ++pos;
      } else {
        break;
      }
    }
  };
  auto number = [&](uint32_t& value) {
    skipSpace();
    if (pos >= data.size() || !std::isdigit(data[pos])) return false;
    value = 0;
    while (pos < data.size() && std::isdigit(data[pos])) value = value * 10 + (data[pos++] - '0');
    return true;
  };
  if (data.size() < 3 || data[0] != 'P') return false;
  const char type = static_cast<char>(data[1]);
  if (type != '1' && type != '4' && type != '5' && type != '6') return false;
  pos = 2;
  uint32_t w, h, maxval = 1;
  if (!number(w) || !number(h)) return false;
  if ((type == '5' || type == '6') && !number(maxval)) return false;
  image = Image::Blank(w, h);
  if (type == '1') {
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        skipSpace();
        if (pos >= data.size()) return false;
        if (data[pos++] == '1') image.Set(x, y);
      }
    return true;
  }
  ++pos;  // the single white-space character before the raster
  if (type == '4') {
    size_t need = static_cast<size_t>(image.RowBytes()) * h;
    if (data.size() - pos < need) return false;
    std::memcpy(image.bits.data(), data.data() + pos, need);
    return true;
  }
  const size_t channels = type == '6' ? 3 : 1;
  const size_t sample = maxval > 255 ? 2 : 1;
  if (data.size() - pos < static_cast<size_t>(w) * h * channels * sample) return false;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t sum = 0;
      for (size_t c = 0; c < channels; ++c) {
        uint32_t v = data[pos];
        if (sample == 2) v = (v << 8) | data[pos + 1];
        pos += sample;
        sum += v;
      }
      if (sum * 2 < maxval * channels) image.Set(x, y);
    }
  return true;
}

inline bool WritePbm(const std::string& path, const Image& image) {
  std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), image.bits.begin(), image.bits.end());
  return WriteFile(path, bytes);
}

// Compares the decoded image with the expected one; the decoded one may be
// wider (fax-width padding) as long as the extra pixels are white. Returns an
// empty string when they match, else a description of the first difference.
inline std::string Compare(const Image& expected, const Image& decoded) {
  if (decoded.height != expected.height)
    return "height " + std::to_string(decoded.height) + " != " + std::to_string(expected.height);
  if (decoded.width < expected.width)
    return "width " + std::to_string(decoded.width) + " < " + std::to_string(expected.width);
  for (uint32_t y = 0; y < expected.height; ++y)
    for (uint32_t x = 0; x < decoded.width; ++x) {
      bool want = x < expected.width ? expected.Pixel(x, y) : false;
      if (decoded.Pixel(x, y) != want)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs";
    }
  return std::string();
}

inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline uint32_t Get16(const std::vector<uint8_t>& v, size_t at) { return v[at] | (v[at + 1] << 8); }
inline uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return Get16(v, at) | (Get16(v, at + 2) << 16);
}

// A one-strip little-endian TIFF around raw image data. compression 1
// (uncompressed rows), 3 (T.4) or 4 (T.6); t4Options is written for 3.
inline std::vector<uint8_t> MinimalTiff(uint32_t width, uint32_t rows, uint16_t compression,
                                        uint16_t fillOrder, uint32_t t4Options,
                                        const std::vector<uint8_t>& data) {
  std::vector<uint8_t> file = {'I', 'I', 42, 0};
  uint32_t ifd = 8 + static_cast<uint32_t>(data.size());
  ifd += ifd & 1;
  Put32(file, ifd);
  file.insert(file.end(), data.begin(), data.end());
  if (file.size() & 1) file.push_back(0);
  struct Entry {
    uint16_t tag, type;
    uint32_t value;
  };
  std::vector<Entry> entries = {
      {256, 4, width}, {257, 4, rows},     {258, 3, 1},    {259, 3, compression},
      {262, 3, 0},     {266, 3, fillOrder}, {273, 4, 8},   {277, 3, 1},
      {278, 4, rows},  {279, 4, static_cast<uint32_t>(data.size())}};
  if (compression == 3) entries.push_back({292, 4, t4Options});
  Put16(file, static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    Put16(file, e.tag);
    Put16(file, e.type);
    Put32(file, 1);
    Put32(file, e.value);
  }
  Put32(file, 0);
  return file;
}

// Decodes a TIFF (first page, or the page given) to a PBM with netpbm and
// returns any diagnostics the decoder printed.
inline bool DecodeTiff(const std::string& tiff, Image& image, std::string& diagnostics,
                       int page = 0) {
  std::string pbm = tiff + ".pbm";
  std::string command = "tifftopnm -byrow -quiet";
  if (page > 0) command = "tiffcp '" + tiff + "," + std::to_string(page) + "' '" + tiff + ".p.tif' && " +
                          command + " '" + tiff + ".p.tif'";
  else
    command += " '" + tiff + "'";
  int rc = RunToFile(command, pbm, &diagnostics);
  if (rc != 0) {
    diagnostics += " (exit " + std::to_string(rc) + ")";
    return false;
  }
  return ReadPbm(pbm, image);
}

// Page images of the kinds fax pages are made of.
enum class Kind { Blank, Text, Dense, Alternating, LongRuns, Edges };

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Blank: return "blank";
    case Kind::Text: return "text";
    case Kind::Dense: return "dense";
    case Kind::Alternating: return "alternating";
    case Kind::LongRuns: return "longruns";
    case Kind::Edges: return "edges";
  }
  return "?";
}

inline Image MakeImage(Kind kind, uint32_t width, uint32_t height, uint32_t seed = 1) {
  Image image = Image::Blank(width, height);
  std::mt19937 rng(seed);
  switch (kind) {
    case Kind::Blank:
      break;
    case Kind::Text:
      // Lines of small glyph-like blobs with white margins and gaps.
      for (uint32_t top = 60; top + 40 < height; top += 50) {
        uint32_t x = 80;
        while (x + 40 < width - 80) {
          uint32_t w = 10 + rng() % 20;
          if (rng() % 6 == 0) {
            x += w;  // a space
            continue;
          }
          for (uint32_t y = top; y < top + 30; ++y)
            for (uint32_t xx = x; xx < x + w; ++xx)
              if ((rng() % 3) != 0 && ((xx - x) % 7 < 3 || (y - top) % 9 < 2)) image.Set(xx, y);
          x += w + 4;
        }
      }
      break;
    case Kind::Dense:
      for (uint8_t& b : image.bits) b = static_cast<uint8_t>(rng());
      break;
    case Kind::Alternating:
      for (uint32_t y = 0; y < height; ++y)
        std::memset(image.Row(y), (y & 1) ? 0x55 : 0xAA, image.RowBytes());
      break;
    case Kind::LongRuns:
      // Black runs of every length class, from single pixels to the full row.
      for (uint32_t y = 0; y < height; ++y) {
        uint32_t start = rng() % width;
        uint32_t length = (y % 3 == 0) ? rng() % (width - start + 1) : rng() % 70;
        if (y % 17 == 0) {
          start = 0;
          length = width;
        }
        for (uint32_t x = start; x < start + length && x < width; ++x) image.Set(x, y);
      }
      if (width % 8)
        for (uint32_t y = 0; y < height; ++y)
          image.Row(y)[image.RowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
      break;
    case Kind::Edges: {
      // Rows at the coder's edges, each kind followed by copies of itself
      // moved by up to three pixels either way and by rows with narrow gaps,
      // so that every vertical offset and pass mode meets them: all white,
      // all black, both alternating phases, runs that end or start on 64-bit
      // word boundaries or cross them, runs of exactly 63, 64, 65, 1728 and
      // 2560 pixels, a single pixel at either end, and random pixels.
      auto run = [&](uint32_t y, uint32_t from, uint32_t length) {
        for (uint32_t x = from; x < from + length && x < width; ++x) image.Set(x, y);
      };
      uint32_t y = 0;
      for (uint32_t kind = 0; y < height; kind = (kind + 1) % 13) {
        const uint32_t first = y;
        switch (kind) {
          case 0: break;
          case 1: run(y, 0, width); break;
          // Alternating from the ninth pixel (also once moved): a whole row
          // alternating from the first has one run more than libtiff's
          // decoder holds.
          case 2: std::memset(image.Row(y) + 1, 0xAA, image.RowBytes() - 1); break;
          case 3: std::memset(image.Row(y) + 1, 0x55, image.RowBytes() - 1); break;
          case 4:
            for (uint32_t x = 64; x < width; x += 128) run(y, x, 64);
            break;
          case 5:
            for (uint32_t x = 60; x < width; x += 64) run(y, x, 8);
            break;
          case 6: run(y, 1, 63), run(y, 100, 64), run(y, 200, 65), run(y, 300, 1); break;
          case 7: run(y, 0, 1728); break;
          case 8: run(y, 5, 1728), run(y, 1740, 2560); break;
          case 9: run(y, 0, 2560); break;
          case 10: run(y, 0, 1), run(y, width - 1, 1); break;
          case 11: run(y, width - 64, 64); break;
          default:
            for (uint32_t x = 0; x < width; ++x)
              if (rng() % 2) image.Set(x, y);
            break;
        }
        if (width % 8) image.Row(y)[image.RowBytes() - 1] &= static_cast<uint8_t>(0xFF << (8 - width % 8));
        ++y;
        // The same row moved by -3..3 pixels, then with pixels cleared at
        // random (the gaps make pass modes against the row above).
        for (int shift = -3; shift <= 3 && y < height; ++shift, ++y)
          for (uint32_t x = 0; x < width; ++x) {
            const int64_t from = static_cast<int64_t>(x) - shift;
            if (from >= 0 && from < static_cast<int64_t>(width) && image.Pixel(static_cast<uint32_t>(from), first))
              image.Set(x, y);
          }
        if (y < height) {
          for (uint32_t x = 0; x < width; ++x)
            if (image.Pixel(x, first) && rng() % 4 != 0) image.Set(x, y);
          ++y;
        }
      }
      break;
    }
  }
  return image;
}

}  // namespace faxtest
