// Label commands that steer the parser: the label terminator (DT) and the
// symbol character of symbol mode (SM).
#include "hpgl/hpgl_state.h"
#include "page/page.h"

namespace Hpgl {

void CmdDT(const HpglParams& p) {
  HpglState& s = gHpgl;
  char t = p.count > 0 ? p.items[0][0] : 3;
  int mode = 1;
  // An optional ",mode" follows the character.
  uint8_t c;
  uint16_t cls = GetChar(c);
  if (cls != CC_END && c == ',') {
    bool any = false;
    int value = 0;
    for (;;) {
      cls = GetChar(c);
      if (cls == CC_END) break;
      if (c >= '0' && c <= '9') {
        value = value * 10 + (c - '0');
        if (value > 9) value = 9;
        any = true;
        continue;
      }
      if (c == ' ') continue;
      if (c != ';') UngetChar();
      break;
    }
    if (any && value == 0) mode = 0;
  } else if (cls != CC_END) {
    UngetChar();
  }
  if (t == 0 || t == 5 || t == 10 || t == 27 || t == ';') {
    t = 3;
    mode = 1;
  }
  s.labelTerminator = t;
  s.terminatorMode = static_cast<uint8_t>(mode);
}

void CmdSM(const HpglParams& p) { gHpgl.symbolChar = p.count > 0 ? p.items[0][0] : 0; }

}  // namespace Hpgl
