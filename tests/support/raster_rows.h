// Builders for raster-row jobs shared by the raster tests: a row transfer
// (ESC * b # W) and one delta-row command.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// ESC * b <n> W followed by the row's n data bytes.
inline std::string RasterRow(const std::string& data) {
  return "\x1b*b" + std::to_string(data.size()) + "W" + data;
}

// One delta-row command replacing `announce` bytes (1..8; the size of data
// when 0) `offset` bytes after the last replaced one, followed by data,
// which may be shorter than announced (a command cut short by the row's
// end). Offsets from 31 on take the extended offset bytes.
inline std::string DeltaCommand(uint32_t offset, const std::string& data, uint32_t announce = 0) {
  const uint32_t replace = announce != 0 ? announce : static_cast<uint32_t>(data.size());
  const uint8_t command = static_cast<uint8_t>((replace - 1) << 5);
  std::string out;
  if (offset < 31) {
    out += static_cast<char>(command | offset);
  } else {
    out += static_cast<char>(command | 31);
    uint32_t rest = offset - 31;
    for (; rest >= 255; rest -= 255) out += '\xFF';
    out += static_cast<char>(rest);
  }
  return out + data;
}

}  // namespace testsupport
