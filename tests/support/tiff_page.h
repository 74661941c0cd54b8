// The first page of a TIFF we wrote, as a bitmap, decoded by libtiff's
// tifftopnm: end-to-end tests look at the pixels an outside tool sees.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "support/run_morvex.h"

namespace testsupport {

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> bits;  // P4 rows, 1 = black
  // Pixels outside the page count as white.
  bool Black(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const int rowBytes = (width + 7) / 8;
    return (bits[static_cast<size_t>(y) * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
  }
};

inline bool DecodeTiff(const std::string& tif, Image& image) {
  std::string pbm = tif + ".pbm";
  // Only standard output goes to the file; the tool's notes go to the pipe.
  std::string notes;
  if (Shell("{ tifftopnm '" + tif + "' > '" + pbm + "'; }", &notes) != 0) return false;
  std::string data = ReadFile(pbm);
  size_t pos = 0;
  auto field = [&]() {
    while (pos < data.size() && (isspace(static_cast<unsigned char>(data[pos])) || data[pos] == '#')) {
      if (data[pos] == '#') {
        while (pos < data.size() && data[pos] != '\n') ++pos;
      } else {
        ++pos;
      }
    }
    size_t start = pos;
    while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) ++pos;
    return data.substr(start, pos - start);
  };
  if (field() != "P4") return false;
  image.width = std::stoi(field());
  image.height = std::stoi(field());
  ++pos;
  image.bits.assign(data.begin() + static_cast<long>(pos), data.end());
  return image.bits.size() >= static_cast<size_t>((image.width + 7) / 8) * image.height;
}

}  // namespace testsupport
