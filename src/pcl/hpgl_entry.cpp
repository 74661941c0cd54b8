// Stand-in for the HP-GL/2 interpreter: its data are read past, up to the
// sequence that returns to PCL, and reported once as unsupported.
#include "pcl/hpgl_entry.h"

#include "driver/messages.h"
#include "input/reader.h"

namespace {
bool reported = false;

inline bool IsUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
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
    reader.SkipByte();
  }
}

void Init(uint16_t, uint16_t) {}

}  // namespace Hpgl
