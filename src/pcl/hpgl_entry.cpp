// Stand-in for the HP-GL/2 interpreter: its data are read past, up to the
// sequence that returns to PCL, and reported once as unsupported. Drawing
// commands in the data mark the page, as the drawing would.
#include "pcl/hpgl_entry.h"

#include "driver/messages.h"
#include "input/reader.h"
#include "page/page.h"

namespace {
bool reported = false;

inline bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
inline uint8_t Upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

// The mnemonics that put ink on the page.
bool Draws(uint8_t a, uint8_t b) {
  static const char kDrawing[][3] = {"PD", "PE", "LB", "RR", "RA", "ER", "EA", "CI", "EW",
                                     "WG", "EP", "FP", "AA", "AR", "AT", "RT", "BZ", "BR"};
  for (const char* m : kDrawing) {
    if (static_cast<uint8_t>(m[0]) == a && static_cast<uint8_t>(m[1]) == b) return true;
  }
  return false;
}
}  // namespace

namespace Hpgl {

int Enter(Reader& reader) {
  if (!reported) {
    reported = true;
    if (WarningsOn()) {
      WarnUnsupportedToken("%", reader.valueInt, 'B');
      PrintPair("", "HP-GL/2 graphics are not drawn.");
    }
  }
  // Bytes are examined before they are consumed, so that a sequence that
  // belongs to PCL stays in the input.
  uint8_t previous = 0;
  for (;;) {
    uint8_t b;
    if (!reader.PeekAt(b, 0)) return 0;
    if (b == 27) {
      uint8_t next;
      if (!reader.PeekAt(next, 1)) return 0;
      if (next == 'E') return 1;
      if (next == '%') {
        // ESC % with bytes that are not upper-case letters, then A or X.
        uint16_t n = 2;
        uint8_t c;
        while (reader.PeekAt(c, n) && !IsUpper(c) && n < 16) ++n;
        if (!reader.PeekAt(c, n)) return 0;
        if (c == 'X') return 1;
        if (c == 'A') return reader.Skip(n + 1u) ? 1 : 0;
      }
    }
    uint8_t letter = Upper(b);
    if (IsUpper(letter) && IsUpper(previous) && Draws(previous, letter)) gPage->SetFlag(Page::PG_DIRTY, true);
    previous = letter;
    reader.SkipByte();
  }
}

void Init(uint16_t, uint16_t) {}

}  // namespace Hpgl
