// Stand-in for macros until the macro store exists: a definition is read past
// up to the ESC &f1X that ends it, so that its body is not printed; execute,
// call and overlay commands do nothing.
#include "pcl/macros.h"

#include "input/reader.h"
#include "pcl/pcl_parser.h"

namespace {

// Reads up to and including the "1X" parameter of an ESC &f sequence, or up
// to (not including) an ESC E. 1, or 2 when the input ends first.
int SkipDefinition(Reader& r) {
  for (;;) {
    uint8_t b, c, f;
    if (!r.PeekAt(b, 0)) return 2;
    if (b != 27) {
      r.SkipByte();
      continue;
    }
    if (!r.PeekAt(c, 1)) return 2;
    if (c == 'E') return 1;  // a reset ends the definition and is carried out
    if (c != '&' || !r.PeekAt(f, 2) || f != 'f') {
      r.SkipByte();
      continue;
    }
    r.Skip(3);
    // Parameters of the &f sequence until an upper-case one closes it.
    for (;;) {
      r.GetValue();
      int16_t value = r.valueInt;
      uint8_t p;
      if (!r.PeekAt(p, 0)) return 2;
      if (p == 27) break;
      r.SkipByte();
      if ((p == 'X' || p == 'x') && value == 1) return 1;
      if ((p >= '@' && p <= 'Z') || p < 32) break;
    }
  }
}

}  // namespace

int PclMacroCommand(Reader& reader, uint8_t param) {
  if (param == 'X' && reader.valueInt == 0) return SkipDefinition(reader);
  return 1;
}

void PclMacroReset() {}

void PclOverlayOff() {}

void PclDeleteTemporaryMacros() {}
