// Stand-in for font selection and text printing until fonts exist: printable
// characters and spaces advance the cursor by the HMI without drawing (a
// character still counts as a mark, so that page ends behave as with text),
// font commands only mark the font for selection again.
#include "pcl/text.h"

#include "input/reader.h"
#include "page/page.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"

void PclTextJobStart() {}

bool PclFontReset(Reader&) {
  gPcl.fontDirty = true;
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
  return PclSelectFont();
}

void PclFontOrientation(uint8_t) {
  gPcl.fontDirty = true;
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
}

bool PclSelectFont() {
  gPcl.fontDirty = false;
  return true;
}

void PclDropCachedGlyph() {}

int PclPrintCharacter(Reader&, uint8_t b) {
  if (gPcl.fontDirty && !PclSelectFont()) return 0;
  gPage->Move(10, 1);
  gPage->SetFlag(Page::PG_DIRTY, true);
  gPcl.lastPrinted = b;
  return 1;
}

int PclPrintSpace(Reader&, uint16_t count) {
  if (gPcl.fontDirty && !PclSelectFont()) return 0;
  gPage->Move(10, count);
  gPcl.lastPrinted = ' ';
  return 1;
}

Fraction PclBackspaceStep() { return gPage->Hmi(); }

void PclShiftFont(uint8_t which) {
  if (gPcl.activeFont == which) return;
  gPcl.activeFont = which;
  gPcl.fontDirty = true;
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
}

int PclFontDesignation(Reader&, uint8_t) {
  gPcl.fontDirty = true;
  return 1;
}

int PclFontAttribute(Reader&, uint8_t) {
  gPcl.fontDirty = true;
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
  return 1;
}

int PclUnderline(Reader&, uint8_t) { return 1; }

int PclPitchMode(Reader&) { return 1; }

// Transparent print data: every byte is a character.
int PclTransparentData(Reader& reader) {
  for (int32_t n = reader.valueInt; n > 0; --n) {
    uint8_t b;
    if (!reader.GetByte(b)) return 2;
    if (PclPrintCharacter(reader, b) != 1) return 0;
  }
  return 1;
}
