// Small helpers shared by the format writers: little-endian fields, the fax
// line width, the producer string and the switch to a numbered per-page file.
#pragma once

#include <cstdint>

#include "driver/settings.h"
#include "output/writer.h"

namespace output {

inline void Store16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void Store32(uint8_t* p, uint32_t v) {
  Store16(p, v & 0xFFFF);
  Store16(p + 2, v >> 16);
}

// The coded fax row width: 1728 pixels at 200 dpi, 2528 at 300 dpi.
inline uint16_t FaxLineWidth() { return gDpi >= 300 ? 2528 : 1728; }

inline bool FaxStandard() { return gSettings.Has0(Settings::faxStandard); }

// The producer named in TIFF and PDF files.
constexpr char kProducer[] = "Morvex PCL emulation by Quorrel, Ltd. Co. v8.xx";

// Switches to the next numbered file for a format that keeps one page per
// file. Without digits in the names the page cannot be placed: the format's
// own error (and hint, when given) is printed, exit code 54. extensionOnly:
// only the digits of the extension override count.
bool NextPageFile(Writer& writer, bool extensionOnly, const char* error, const char* hint);

}  // namespace output
