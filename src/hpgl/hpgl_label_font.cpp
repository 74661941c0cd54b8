// Labels in PCL fonts: the active font definition (SD/AD, or a font id from
// FI/FN) becomes a PCL font description that the font list selects, turned
// to follow the label direction; characters are fetched from the font list
// and placed with Page::PutChar. The PCL text state is left as it was: its
// HMI, cursor and current font come back (PCL selects its font again before
// its next character).
#include <cmath>

#include "fonts/font_list.h"
#include "fonts/ift.h"
#include "fonts/width_table.h"
#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "page/page.h"
#include "pcl/pcl_state.h"

namespace {

constexpr uint16_t kDen = 180;  // denominator of the description's pitch and height

Glyph gLabelGlyph;

bool HaveFonts() { return gFontList != nullptr && !gFontList->IsEmpty() && gPage != nullptr; }

// The description a definition asks for.
FontSelection Describe(const HpglState::FontDef& d) {
  FontSelection f;
  f.fontId = static_cast<int16_t>(d.fontId);
  f.symbolSet = static_cast<uint16_t>(d.symbolSet);
  f.orientation = gPage->Direction();
  f.spacing = d.spacing;
  // Alternate italic is an italic too.
  f.style = static_cast<uint8_t>(d.posture > 0 ? 1 : 0);
  f.strokeWeight = static_cast<int8_t>(d.weight == 9999 ? 0 : d.weight);
  f.typeface = static_cast<uint16_t>(d.typeface);
  f.pitch = Fraction{static_cast<int32_t>(static_cast<int64_t>(d.pitch) * kDen / 100), kDen};
  f.height = Fraction{static_cast<int32_t>(static_cast<int64_t>(d.height) * kDen / 100), kDen};
  return f;
}

// Selects selection for labels. The HMI the font sets stays for the label's
// characters (the PclLabelScope around the label gives PCL its own back).
bool SelectForLabels(FontSelection& selection) {
  HpglState& s = gHpgl;
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
  if (gIft != nullptr) gIft->SetLabelDirection(s.labelRun, s.labelRise);
  FontSelection wanted = selection;
  bool ok = gFontList->Select(wanted, true) != 0;
  if (ok && gWidthTable != nullptr && gWidthTable->loaded && gFontList->currentType == 1)
    ok = gWidthTable->Match(wanted) != 0;
  s.labelHmi = gPage->Hmi();
  // PCL text selects its own font again before its next character.
  gPcl.fontDirty = true;
  gPcl.cachedCode = -1;
  if (ok) s.labelSelection = wanted;
  return ok;
}

}  // namespace

namespace Hpgl {

bool PrepareLabelFont(float dirX, float dirY) {
  HpglState& s = gHpgl;
  if (!s.usePclFont || !HaveFonts()) return false;
  const int32_t run = static_cast<int32_t>(std::lround(dirX * 1000));
  const int32_t rise = static_cast<int32_t>(std::lround(dirY * 1000));
  if (run != s.labelRun || rise != s.labelRise) {
    s.labelRun = run;
    s.labelRise = rise;
    s.pclFontCurrent = 0;
  }
  if (s.fontChanged) {
    s.fontChanged = 0;
    s.pclFontCurrent = 0;
    const HpglState::FontDef& d = s.fontDef[s.labelFont];
    s.pclFontActive = 0;
    if (d.fontId < 0 && d.typeface == HpglState::kStickTypeface) return false;
    FontSelection wanted = Describe(d);
    if (!SelectForLabels(wanted)) return false;
    s.pclFontActive = 1;
    s.pclFontCurrent = 1;
    return true;
  }
  if (!s.pclFontActive) return false;
  if (!s.pclFontCurrent) {
    FontSelection again = s.labelSelection;
    again.orientation = gPage->Direction();
    if (!SelectForLabels(again)) {
      s.pclFontActive = 0;
      return false;
    }
    s.pclFontCurrent = 1;
  }
  return true;
}

PclLabelScope::PclLabelScope() {
  if (gPage == nullptr) return;
  active = true;
  hmi = gPage->Hmi();
  keepHmi = gPage->HasFlag(Page::PG_KEEP_HMI);
  cursorX = gPage->GetXFraction();
  cursorY = gPage->GetYFraction();
  // Fixed-pitch characters take their escapement from the HMI.
  if (gHpgl.labelHmi.den != 0) gPage->SetHmi(gHpgl.labelHmi, true);
}

PclLabelScope::~PclLabelScope() {
  if (!active) return;
  gPage->SetHmi(hmi, true);
  gPage->SetFlag(Page::PG_KEEP_HMI, keepHmi);
  gPage->SetXFraction(cursorX);
  gPage->SetYFraction(cursorY);
}

bool PclLabelGlyph(uint8_t c, float& advance) {
  if (gFontList->GetGlyph(c, gLabelGlyph) == 0) return false;
  if (gWidthTable != nullptr && gWidthTable->HasWidths()) gLabelGlyph.escapement = gWidthTable->Advance(c);
  gLabelGlyph.code = c;
  gLabelGlyph.symbolSet = gHpgl.labelSelection.symbolSet;
  // Codes outside the printable ASCII range print only when the font has
  // a picture for them, or when transparent data prints every code.
  if ((c < 32 || c >= 128) && gLabelGlyph.rows == 0 && !gHpgl.transparentData) return false;
  // The escapement numerator is in 1/36000 inch: five to a label unit.
  advance = static_cast<float>(gLabelGlyph.escapement.num) / 5.0f;
  if (gLabelGlyph.escapement.den != 0 && gPage != nullptr && gLabelGlyph.escapement.den != gPage->unitsPerDot)
    advance = advance * static_cast<float>(gPage->unitsPerDot) / static_cast<float>(gLabelGlyph.escapement.den);
  return true;
}

void PutPclLabelGlyph(float X, float Y) {
  const HpglState& s = gHpgl;
  const double dx = static_cast<double>(X) * s.dpi / 1016.0, dy = static_cast<double>(Y) * s.dpi / 1016.0;
  const DotRect& clip = gPlotDevice.clip;
  // A character whose origin lies outside the clip window is not drawn.
  if (!(dx >= clip.left - 0.5 && dx <= clip.right + 0.5 && dy >= clip.top - 0.5 && dy <= clip.bottom + 0.5)) return;
  const Page::HpglFrame& f = gPage->hpglFrame;
  double px = std::floor(dx + 0.5), py = std::floor(dy + 0.5);
  if (f.scaled && f.scaleDen != 0) {
    px = std::floor(px * f.scaleX / f.scaleDen + 0.5);
    py = std::floor(py * f.scaleY / f.scaleDen + 0.5);
  }
  gPage->MoveTo(static_cast<int32_t>(px) + f.anchorX, static_cast<int32_t>(py) + f.anchorY);
  if (gLabelGlyph.rows != 0) gPage->PutChar(gLabelGlyph);
}

}  // namespace Hpgl
