// Small helpers shared by the format writers: little-endian fields, the fax
// line width, the producer string, the switch to a numbered per-page file and
// the coded rows of the fax formats.
#pragma once

#include <cstdint>
#include <cstring>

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

// The start of a page in a format that keeps one page per file (PCX, BMP):
// from the second page on, the switch to the next numbered file (the error
// and hint when the names have no digits); the page is counted either way.
// Then the page's read-out starts. False on failure.
bool StartOnePageFile(Writer& writer, const char* error, const char* hint);

// Pulls the next row of the page being read out and codes it with
// gFaxEncoder; white rows (length 0) are not scanned. Returns 1 with the
// coded bytes in gFaxEncoder.out and their count in length (0 when a
// two-dimensional row left all its bits pending), 2 after the last row and 0
// on failure: a row that cannot be coded prints error and records exit
// code 54.
int NextCodedRow(uint16_t& length, const char* error);

// A page's coded rows, gathered and handed to the Writer in pieces of up to
// kSize bytes. Pieces larger than the Writer's buffer go to the file in one
// write each, which the system takes at a lower cost per byte than writes of
// the buffer's size; the file receives the same bytes in the same order.
// Everything put must be flushed before the Writer is used directly.
class RowBatch {
 public:
  static constexpr uint32_t kSize = 65536;

  bool Put(Writer& writer, const uint8_t* bytes, uint32_t n) {
    if (n > kSize - used && !Flush(writer)) return false;
    if (n > kSize) return writer.Put(bytes, n);
    std::memcpy(data + used, bytes, n);
    used += n;
    return true;
  }
  // Takes back the last n bytes put (those still held here, the rest from
  // the Writer).
  bool Back(Writer& writer, uint32_t n) {
    const uint32_t here = n < used ? n : used;
    used -= here;
    return here == n || writer.Back(n - here);
  }
  bool Flush(Writer& writer) {
    const uint32_t n = used;
    used = 0;
    return n == 0 || writer.Put(data, n);
  }
  // Drops what is held, for a page that failed (Writer::WritePage does it
  // for every format).
  void Discard() { used = 0; }

 private:
  uint32_t used = 0;
  uint8_t data[kSize];
};

// The batch the fax formats share (one page is written at a time).
extern RowBatch gRowBatch;

}  // namespace output
