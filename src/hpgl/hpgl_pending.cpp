// Label, polygon and fill commands whose drawing is not carried out yet.
// Their parameters are taken from the stream like any other command's, and
// the values that steer the parser or the pen are kept: the label
// terminator (DT), the symbol (SM), transparency (TR) and polygon mode (PM),
// during which pen moves record vertices instead of drawing. Polygons,
// fills and labels themselves put nothing on the page.
#include "hpgl/hpgl_state.h"
#include "page/page.h"

namespace Hpgl {

void CmdConsume(const HpglParams&) {}

// A command that would put marks on the page: the page counts as marked,
// so that it is printed as it would be with its drawing.
void CmdMarkPage(const HpglParams&) {
  const bool label = gHpgl.mnemonic[0] == 'L' && gHpgl.mnemonic[1] == 'B';
  if (gPage != nullptr && (gHpgl.pen != 0 || label)) gPage->SetFlag(Page::PG_DIRTY, true);
}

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

void CmdTR(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t v = 1;
  if (p.count > 0 && (!ToInt(p.items[0], v) || (v != 0 && v != 1))) {
    Error(3);
    v = 1;
  }
  s.transparent = static_cast<uint8_t>(v);
}

void CmdPM(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t m = 0;
  if (p.count > 0 && (!ToInt(p.items[0], m) || (m != 1 && m != 2))) m = 0;
  if (m == 0) {
    s.polygonMode = 1;
    AddVertex(s.penX, s.penY, 2);
  } else if (m == 1) {
    if (s.polygonMode) s.polygonMode = 2;
  } else {
    s.polygonMode = 0;
  }
}

void AddVertex(float, float, int) {
  HpglState& s = gHpgl;
  if (s.polygonMode == 2) s.polygonMode = 1;
}

void ResetPolygon() { gHpgl.polygonMode = 0; }

}  // namespace Hpgl
