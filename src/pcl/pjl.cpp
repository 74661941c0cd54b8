// Stand-in for PJL and embedded strings: the "@PJL" lines after a Universal
// Exit Language are consumed, embedded strings are printed as text.
#include "pcl/pjl.h"

#include "input/reader.h"

namespace {

inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

bool LineIsPjl(Reader& r) {
  static const char kPjl[] = "@PJL";
  for (uint16_t i = 0; i < 4; ++i) {
    uint8_t c;
    if (!r.PeekAt(c, i) || Upper(c) != static_cast<uint8_t>(kPjl[i])) return false;
  }
  return true;
}

}  // namespace

int ParsePjl(Reader& r) {
  for (;;) {
    uint8_t b;
    if (!r.PeekAt(b, 0)) return 0;
    if (b == '\t' || b == '\r' || b == ' ' || b == '\n') {
      r.SkipByte();
      continue;
    }
    if (!LineIsPjl(r)) return 1;  // not PJL: PCL resumes here
    // The rest of the line, up to and including its LF.
    do {
      if (!r.GetByte(b)) return 0;
    } while (b != '\n');
  }
}

int ParseEmbedded(Reader&) { return 0; }

int CopyTobitLine(Reader& r) {
  // The command line is read past up to its end ("@@", LF or a form feed,
  // which is left for the parser).
  uint8_t b, previous = 0;
  for (;;) {
    if (!r.PeekAt(b, 0)) return 1;
    if (b == 12) return 1;
    r.SkipByte();
    if (b == '\n' || (b == '@' && previous == '@')) return 1;
    previous = b;
  }
}
