// Font selection and text printing: the primary and secondary font
// descriptions and the commands that change them, the selection of the
// active font before a character, and the printing of characters through the
// font list, the width table and Page::PutChar. Also underline, pitch mode
// and transparent print data.
#include <cstdio>

#include "driver/messages.h"
#include "driver/settings.h"
#include "fonts/font_list.h"
#include "fonts/ift.h"
#include "fonts/width_table.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"
#include "pcl/text.h"

namespace {

// A missing page, or one whose value is still 0, falls back to the global setting, so a zero from
// the page never becomes the denominator of a Fraction.
uint16_t Units() { return gPage != nullptr && gPage->unitsPerDot != 0 ? gPage->unitsPerDot : gUnitsPerDot; }
uint16_t DpiAcross() { return gPage != nullptr && gPage->dirDpiX != 0 ? gPage->dirDpiX : gDpi; }

// True when fonts can be printed in this run (the driver built them).
bool HaveFonts() { return gFontList != nullptr && !gFontList->IsEmpty(); }

// A command changed description d: select again, the HMI follows the font,
// and the description selects by attributes.
void MarkChange(int d) {
  // Set even when d is not the active description; the next printed character then selects again
  // from whichever one is active.
  gPcl.fontDirty = true;
  if (gPage != nullptr) gPage->SetFlag(Page::PG_KEEP_HMI, false);
  gPcl.fontSpec[d].fontId = -1;
}

// Orientation outlives the reset because it is set for both descriptions by PclFontOrientation,
// not by the font commands handled here.
void ResetDescription(FontSelection& s) {
  const uint8_t orientation = s.orientation;
  s = DefaultFontSelection(Units());
  s.orientation = orientation;
}

bool FetchGlyph(uint8_t code) {
  // Invalidated before the fetch, so that a failure cannot leave the old code paired with a
  // half-filled glyph.
  gPcl.cachedCode = -1;
  if (gFontList->GetGlyph(code, gPcl.cachedGlyph) == 0) {
    // An exit code set earlier is kept, so the first error is the one the run ends with.
    if (GetExitCode() == 0) {
      PrintError("No character could be made for a printable byte.");
      SetExitCode(29);
    }
    return false;
  }
  if (gWidthTable != nullptr && gWidthTable->HasWidths()) {
    // Once widths are available, the table's advance replaces the one that came with the glyph;
    // PutChar and PclBackspaceStep then both see the table's value.
    gPcl.cachedGlyph.escapement = gWidthTable->Advance(code);
  }
  gPcl.cachedGlyph.code = code;
  gPcl.cachedGlyph.symbolSet = gPcl.fontSpec[gPcl.activeFont].symbolSet;
  gPcl.cachedCode = code;
  return true;
}

// Steps 2 and 3 of printing a byte: fetch when needed, draw and advance.
bool DrawByte(uint8_t b) {
  if (!HaveFonts()) {
    // No fonts in this run: the character only advances.
    gPage->Move(10, 1);
    gPage->SetFlag(Page::PG_DIRTY, true);
    return true;
  }
  // A run of the same byte fetches its glyph once. This holds only because whatever changes the
  // font, or reuses the glyph's memory, sets cachedCode to -1.
  if (gPcl.cachedCode != b && !FetchGlyph(b)) return false;
  return gPage->PutChar(gPcl.cachedGlyph);
}

}  // namespace

void PclTextJobStart() {
  gPcl.activeFont = 0;
  gPcl.underlineMode = 0;
  gPcl.cachedCode = -1;
  for (FontSelection& s : gPcl.fontSpec) ResetDescription(s);
  gPcl.cachedGlyph.escapement.den = Units();
  // The glyph may live in memory that others overwrite. They call these hooks first, as the macro
  // recorder does before it clears the scratch buffer, and the next character is fetched anew.
  gScratchGlyphInvalidate = PclDropCachedGlyph;
  gIftGlyphInvalidate = PclDropCachedGlyph;
}

// Resets both descriptions but leaves the active one active, and selects at once instead of
// waiting for the next character, so a selection failure shows up here.
bool PclFontReset(Reader&) {
  for (FontSelection& s : gPcl.fontSpec) ResetDescription(s);
  MarkChange(0);
  MarkChange(1);
  gPcl.cachedCode = -1;
  return PclSelectFont();
}

void PclFontOrientation(uint8_t orientation) {
  for (int d = 0; d < 2; ++d) {
    // Only the low two bits count, giving 0 to 3; a value of 5 is stored as 1.
    gPcl.fontSpec[d].orientation = orientation & 3;
    MarkChange(d);
  }
  gPcl.cachedCode = -1;
}

// Makes the active description the current font. Callers run it when fontDirty is set; false means
// that no font or no matching width table was found, and printing stops.
bool PclSelectFont() {
  FontSelection& active = gPcl.fontSpec[gPcl.activeFont];
  if (gPcl.underlineMode != 0 && active.height.den != 0) {
    // A floating underline sits half the font height down: a height of 12 gives 6. The offset only
    // grows, so a smaller font later on the line does not raise it; PclUnderline starts it again
    // at 1. The cap of 255 keeps it within the uint8_t.
    const int32_t d = Round(Fraction{active.height.num / 2, active.height.den});
    if (d > gPcl.underlineMode && gPage != nullptr) {
      gPcl.underlineMode = static_cast<uint8_t>(d > 255 ? 255 : d);
      gPage->underlineOffset = static_cast<int16_t>(gPcl.underlineMode);
    }
  }
  gPcl.fontDirty = false;
  gPcl.cachedCode = -1;
  if (!HaveFonts()) return true;
  if (gFontList->Select(active, false) == 0) return false;
  // The width table is matched after Select, since currentType describes the font that Select has
  // just chosen.
  if (gWidthTable != nullptr && gWidthTable->loaded && gFontList->currentType == 1) {
    if (gWidthTable->Match(active) == 0) return false;
  }
  return true;
}

void PclDropCachedGlyph() { gPcl.cachedCode = -1; }

int PclPrintCharacter(Reader&, uint8_t b) {
  if (gPcl.fontDirty && !PclSelectFont()) return 0;
  if (!DrawByte(b)) return 0;
  // Recorded only after a successful draw, because PclBackspaceStep uses it to decide how far to
  // go back.
  gPcl.lastPrinted = b;
  return 1;
}

int PclPrintSpace(Reader&, uint16_t count) {
  if (gPcl.fontDirty && !PclSelectFont()) return 0;
  // Only a downloaded bitmap font can define a printable space; resident
  // fonts move by the HMI.
  gPage->Move(10, count);
  gPcl.lastPrinted = ' ';
  return 1;
}

Fraction PclBackspaceStep() {
  // After a drawn character the step is that glyph's own advance, which suits proportional fonts.
  // After a space, or once the cached glyph has been dropped, the HMI is used.
  if (gPcl.cachedCode >= 0 && gPcl.lastPrinted != ' ') return gPcl.cachedGlyph.escapement;
  return gPage->Hmi();
}

void PclShiftFont(uint8_t which) {
  // Shifting to the font already in use must change nothing, or it would drop the cached glyph and
  // the kept HMI.
  if (gPcl.activeFont == which) return;
  gPcl.activeFont = which;
  MarkChange(which);
}

int PclFontDesignation(Reader& r, uint8_t terminator) {
  const int d = gPcl.fontTarget;
  FontSelection& s = gPcl.fontSpec[d];
  if (terminator == 'X') {
    gPcl.fontDirty = true;
    gPage->SetFlag(Page::PG_KEEP_HMI, false);
    // An id may be given to the description that is not active. Select then works on that one, so
    // fontDirty stays set to bring the active font back before the next character, and the saved
    // HMI is restored.
    const bool other = d != gPcl.activeFont;
    const Fraction saved = gPage->Hmi();
    s.fontId = r.valueInt;
    if (HaveFonts() && gFontList->Select(s, true) == 0) return 0;
    if (other) {
      gPage->SetHmi(saved, true);
    } else if (s.fontId == r.valueInt) {
      gPcl.fontDirty = false;
    }
    gPcl.cachedCode = -1;
    return 1;
  }
  if (terminator == '@') {
    // Only 3 resets the description; other values are accepted without effect.
    if (r.valueInt == 3) {
      ResetDescription(s);
      MarkChange(d);
    }
    return 1;
  }
  if (terminator < '@' || terminator > '^') {
    if (WarningsOn()) WarnInvalidToken(d == 0 ? "(" : ")", r.valueInt, static_cast<char>(terminator));
    ++gPcl.invalidTokens;
    return 1;
  }
  // The symbol set packs the number and the letter into one value: 8U gives 8 * 32 + (85 - 64) =
  // 277.
  s.symbolSet = static_cast<uint16_t>(r.valueInt * 32 + (terminator - 64));
  MarkChange(d);
  return 1;
}

int PclFontAttribute(Reader& r, uint8_t param) {
  const int d = gPcl.fontTarget;
  FontSelection& s = gPcl.fontSpec[d];
  // Marked before the switch, so even a quality parameter drops a font id and brings back
  // selection by attributes.
  MarkChange(d);
  switch (param) {
    case 'P': s.spacing = r.valueInt != 0 ? 1 : 0; break;
    case 'H': s.pitch = r.value; break;
    case 'V': s.height = r.value; break;
    case 'S': s.style = static_cast<uint8_t>(r.valueInt & 0xFF); break;
    // The cast restores the sign of light weights: -3 masks to 0xFD and is stored as -3 again.
    case 'B': s.strokeWeight = static_cast<int8_t>(r.valueInt & 0xFF); break;
    case 'T': s.typeface = static_cast<uint16_t>(r.valueInt); break;
    default: break;  // Q: quality, nothing besides the marking
  }
  return 1;
}

int PclUnderline(Reader& r, uint8_t param) {
  if (param == '@') {
    gPage->UnderlineOff();
    gPcl.underlineMode = 0;
    return 1;
  }
  if (r.valueInt != 0 && r.valueInt != 3) return kUnknownParameter;
  gPage->UnderlineOn();
  gPcl.underlineMode = 0;
  if (r.valueInt == 3) {
    // 1 is the starting value of a floating underline. With fontDirty set, the next PclSelectFont
    // replaces it by half the font height where that is larger.
    gPcl.underlineMode = 1;
    gPcl.fontDirty = true;
    gPage->SetFlag(Page::PG_KEEP_HMI, false);
  }
  return 1;
}

int PclPitchMode(Reader& r) {
  const int d = gPcl.fontTarget;
  FontSelection& s = gPcl.fontSpec[d];
  MarkChange(d);
  const int32_t u = Units();
  const int32_t dpi = DpiAcross();
  // Starts from the current HMI, so an unknown value below writes it back unchanged.
  Fraction hmi = gPage->Hmi();
  switch (r.valueInt) {
    case 0:
      s.typeface = 3;
      s.pitch = Fraction{10 * u, static_cast<uint16_t>(u)};
      // Sets the advance to a tenth of an inch: at 300 dpi, 30 dots.
      hmi = Fraction{dpi / 10 * u, static_cast<uint16_t>(u)};
      break;
    case 2:
      s.typeface = 0;
      s.pitch = Fraction{16 * u + 67 * u / 100, static_cast<uint16_t>(u)};
      // Multiplying before dividing by 1667 keeps the part below a dot: at 300 dpi with 10 units
      // per dot, 300000 / 1667 = 179 units, or 17.9 dots.
      hmi = Fraction{dpi * 100 * u / 1667, static_cast<uint16_t>(u)};
      break;
    case 4:
      s.typeface = 3;
      s.pitch = Fraction{12 * u, static_cast<uint16_t>(u)};
      hmi = Fraction{dpi * u / 12, static_cast<uint16_t>(u)};
      break;
    default:
      if (WarningsOn()) {
        WarnInvalidToken("&k", r.valueInt, 'S');
      }
      ++gPcl.invalidTokens;
      break;
  }
  gPage->SetHmi(hmi, true);
  gPcl.cachedCode = -1;
  return 1;
}

// Prints the next valueInt bytes as characters without parsing them, so control codes and ESC are
// drawn too. A count of zero or less prints nothing; input that ends early returns 2.
int PclTransparentData(Reader& r) {
  FirstLinePlacement();
  if (gPcl.fontDirty && !PclSelectFont()) return 0;
  for (int32_t n = r.valueInt; n > 0; --n) {
    uint8_t b;
    if (!r.GetByte(b)) return 2;
    // Checked again for each byte, so a font change marked while one byte is drawn takes effect
    // before the next.
    if (gPcl.fontDirty && !PclSelectFont()) return 0;
    if (!DrawByte(b)) return 0;
  }
  return 1;
}
