// Macros: ESC &f#Y selects a macro id, ESC &f#X controls macros. A definition
// is recorded byte for byte into the macro's file; executing pushes that file
// as nested input; a call saves the PCL environment first and restores it
// afterwards; the overlay macro runs at every page end in a default
// environment of its own.
#include "pcl/macros.h"

#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/macro_store.h"
#include "pcl/page_control.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"
#include "pcl/text.h"

namespace {

constexpr uint8_t kEsc = 27;
constexpr int kSavedLevels = 3;
// The recording buffer is written out whenever this much has gathered.
constexpr uint32_t kFlushAt = sizeof scratchBuffer - 32;

// One saved PCL environment.
struct Environment {
  FontSelection fontSpec[2];
  uint8_t activeFont;
  uint8_t effectiveOrientation;
  uint8_t pageOrientation;
  uint8_t printDirection;
  uint8_t pageSizeCode;
  uint8_t rasterStep;
  uint8_t charCodeLow;
  int16_t fontIdParam;
  int16_t macroId;
  uint16_t margins[4];  // top, left, right, bottom
  Fraction hmi;
  Fraction vmi;
  bool perforationSkip;
  bool wrap;
  uint16_t unitsH;
  uint16_t unitsV;
  int16_t registrationX;
  int16_t registrationY;
  uint16_t readerModes;  // transparency and raster-rotation bits of the Reader
  uint8_t currentPattern;
  uint8_t rasterCompression;
};
Environment savedEnvironments[kSavedLevels];

constexpr uint16_t kSavedModes = PM_SOURCE_OPAQUE | PM_PATTERN_OPAQUE | PM_RASTER_ROTATES;

Fraction Dots(int32_t dots) { return Fraction{dots * static_cast<int32_t>(gUnitsPerDot), gUnitsPerDot}; }

// Sets the four margins without moving the cursor (setting a margin keeps
// the cursor inside the margins).
void SetMarginsInPlace(uint16_t top, uint16_t left, uint16_t right, uint16_t bottom) {
  const int32_t x = gPage->X;
  const int32_t y = gPage->Y;
  gPage->SetMargins(top, left, right, bottom);
  gPage->X = x;
  gPage->Y = y;
}

// --- Recording ------------------------------------------------------------------

// Where the scan of a definition stands: in plain data, behind an ESC,
// behind ESC &, or inside an ESC &f sequence (at the start of a parameter,
// behind a leading 1, or further into a parameter).
enum class Scan { kData, kEscape, kAmpersand, kParamStart, kOne, kParam };

Scan AfterParameterByte(uint8_t b) {
  if (b == kEsc) return Scan::kEscape;
  if (b >= 0x40 && b <= 0x5A) return Scan::kData;        // upper case: the sequence ends
  if (b >= 0x60 && b <= 0x7E) return Scan::kParamStart;  // lower case: another parameter
  if ((b >= '0' && b <= '9') || b == '.' || b == ',' || b == '+' || b == '-' || b == ' ' || b == '#')
    return Scan::kParam;
  return Scan::kData;
}

// Where a definition is gathered while a raster graphic is active: the
// shared buffer then holds the graphic's seed row and kept row, which the
// rows after the definition build on.
uint8_t gRasterTimeRecording[sizeof scratchBuffer];

class Recording {
 public:
  Recording(bool toFile, bool rasterActive)
      : toFile_(toFile), buffer_(rasterActive ? gRasterTimeRecording : scratchBuffer) {
    // The buffer is shared: a glyph kept there is gone from now on.
    if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
    std::memset(buffer_, 0, sizeof scratchBuffer);
  }
  bool Append(uint8_t b) {
    buffer_[size_++] = b;
    return size_ < kFlushAt || Flush();
  }
  bool Flush() {
    bool ok = !toFile_ || size_ == 0 || gMacroStore->Write(buffer_, size_);
    size_ = 0;
    return ok;
  }

 private:
  bool toFile_;
  uint8_t* buffer_;
  uint32_t size_ = 0;
};

}  // namespace

int RecordDefinition(Reader& r, bool lower) {
  const bool toFile = r.depth == 0 && gMacroStore != nullptr;
  const int16_t id = gPcl.macroId;
  if (toFile && !gMacroStore->BeginDefinition(id)) return 0;
  Recording recording(toFile, (r.flags & PM_RASTER) != 0);
  Scan scan = Scan::kData;
  if (lower) {
    // The rest of the combined sequence belongs to the macro.
    recording.Append(kEsc);
    recording.Append('&');
    recording.Append('f');
    scan = Scan::kParamStart;
  }
  for (;;) {
    uint8_t b;
    if (!r.PeekAt(b, 0)) {
      // The input ended (or failed) inside the definition: an unfinished
      // macro is not kept, so that no later run executes half of it.
      if (toFile) gMacroStore->Abandon(id);
      if (GetExitCode() != 0) return 0;
      if (toFile && WarningsOn()) {
        PrintWarning("Macro definition not ended before the end of the input; macro ");
        PrintSigned("", id);
        PrintPair("", " deleted.");
      }
      return 2;
    }
    if (b == kEsc) {
      uint8_t next;
      if (r.PeekAt(next, 1) && next == 'E') {
        // A printer reset ends the definition and deletes the macro; the
        // parser then carries the reset out.
        if (toFile) gMacroStore->Abandon(id);
        r.parse = PclParse;
        return 1;
      }
    }
    r.SkipByte();
    switch (scan) {
      case Scan::kData:
        if (b == kEsc) scan = Scan::kEscape;
        break;
      case Scan::kEscape:
        scan = b == kEsc ? Scan::kEscape : b == '&' ? Scan::kAmpersand : Scan::kData;
        break;
      case Scan::kAmpersand:
        scan = b == 'f' ? Scan::kParamStart : b == kEsc ? Scan::kEscape : Scan::kData;
        break;
      case Scan::kParamStart:
        scan = b == '1' ? Scan::kOne : AfterParameterByte(b);
        break;
      case Scan::kOne:
        if (b == 'X' || b == 'x') {
          // The stop command, stored as ESC &f...1X, ends the file.
          if (!recording.Append('X') || !recording.Flush()) return 0;
          if (toFile) gMacroStore->CloseFile();
          r.parse = PclParse;
          return 1;
        }
        scan = AfterParameterByte(b);
        break;
      case Scan::kParam:
        scan = AfterParameterByte(b);
        break;
    }
    if (!recording.Append(b)) return 0;
  }
}

// --- Environment ------------------------------------------------------------------

bool PushEnvironment(Reader& r) {
  if (gPcl.fontDirty && !PclSelectFont()) return false;
  if (gPcl.envDepth >= kSavedLevels) {
    // Deeper levels are only counted; their pops restore nothing.
    if (gPcl.envDepth < 0xFF) ++gPcl.envDepth;
    return true;
  }
  Environment& e = savedEnvironments[gPcl.envDepth++];
  e.fontSpec[0] = gPcl.fontSpec[0];
  e.fontSpec[1] = gPcl.fontSpec[1];
  e.activeFont = gPcl.activeFont;
  e.effectiveOrientation = gPcl.effectiveOrientation;
  e.pageOrientation = gPcl.pageOrientation;
  e.printDirection = gPcl.printDirection;
  e.pageSizeCode = gPcl.pageSizeCode;
  e.rasterStep = gPcl.rasterStep;
  e.charCodeLow = static_cast<uint8_t>(gPcl.charCode & 0xFF);
  e.fontIdParam = gPcl.fontIdParam;
  e.macroId = gPcl.macroId;
  for (int m = 0; m < 4; ++m) e.margins[m] = gPage->GetMargin(m);
  e.hmi = gPage->Hmi();
  e.vmi = gPage->Vmi();
  e.perforationSkip = gPage->HasFlag(Page::PG_PERF_SKIP);
  e.wrap = gPage->HasFlag(Page::PG_WRAP);
  e.unitsH = gPcl.unitsH;
  e.unitsV = gPcl.unitsV;
  e.registrationX = gPage->registrationX;
  e.registrationY = gPage->registrationY;
  e.readerModes = static_cast<uint16_t>(r.flags & kSavedModes);
  e.currentPattern = gPcl.currentPattern;
  e.rasterCompression = gPcl.rasterCompression;
  return true;
}

bool PopEnvironment(Reader& r) {
  if (gPcl.envDepth == 0) return true;
  if (--gPcl.envDepth >= kSavedLevels) return true;
  const Environment& e = savedEnvironments[gPcl.envDepth];

  gPcl.activeFont = e.activeFont;
  gPcl.rasterStep = e.rasterStep;
  gPcl.charCode = static_cast<uint16_t>((gPcl.charCode & 0xFF00) | e.charCodeLow);
  gPcl.fontIdParam = e.fontIdParam;
  gPcl.macroId = e.macroId;
  gPcl.unitsH = e.unitsH;
  gPcl.unitsV = e.unitsV;
  gPage->SetRegistration(e.registrationX, e.registrationY);

  if (e.effectiveOrientation != gPcl.effectiveOrientation || e.pageSizeCode != gPcl.pageSizeCode) {
    // Page orientation and print direction come back with the effective
    // orientation they make up.
    gPcl.effectiveOrientation = e.effectiveOrientation;
    gPcl.pageOrientation = e.pageOrientation;
    gPcl.printDirection = e.printDirection;
    gPcl.pageSizeCode = e.pageSizeCode;
    gPage->SetHmi(e.hmi, true);
    gPage->SetVmi(e.vmi);
    PclRestorePageSetup();
  }

  gPage->SetHmi(e.hmi, true);
  gPage->SetVmi(e.vmi);
  SetMarginsInPlace(e.margins[0], e.margins[1], e.margins[2], e.margins[3]);

  gPcl.fontSpec[0] = e.fontSpec[0];
  gPcl.fontSpec[1] = e.fontSpec[1];
  gPcl.fontDirty = true;
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
  if (!PclSelectFont()) return false;
  gPage->SetHmi(e.hmi, true);

  gPage->SetFlag(Page::PG_PERF_SKIP, e.perforationSkip);
  gPage->SetFlag(Page::PG_WRAP, e.wrap);
  r.flags = static_cast<uint16_t>((r.flags & ~kSavedModes) | e.readerModes);
  gPcl.currentPattern = e.currentPattern;
  gPcl.rasterCompression = e.rasterCompression;
  return true;
}

// --- Running macros ---------------------------------------------------------------

namespace {

// Reads the selected macro file as nested input. how is RD_MACRO or
// RD_OVERLAY, which also names the input in the Reader's messages.
bool RunSelected(Reader& r, uint16_t how) {
  if (!gMacroStore->WaitUntilWritten()) return false;
  r.flags |= how;
  bool ok = r.PushInput(gMacroStore->Path());
  r.flags &= static_cast<uint16_t>(~how);
  return ok;
}

bool Execute(Reader& r) {
  if (gMacroStore == nullptr || !gMacroStore->Select(gPcl.macroId)) return true;
  return RunSelected(r, Reader::RD_MACRO);
}

bool Call(Reader& r) {
  if (gMacroStore == nullptr || gMacroStore->Find(gPcl.macroId) == nullptr) return true;
  if (!PushEnvironment(r)) return false;
  if (!Execute(r)) return false;
  return PopEnvironment(r);
}

// The overlay's own environment: printer-reset values without the page and
// job parts, and the default margins and motion indexes of the page.
bool OverlayDefaults(Reader& r) {
  const int32_t dpi = gDpi;
  gPcl.unitsH = gPcl.unitsV = 300;
  gPcl.charCode = 0;
  gPcl.fontIdParam = 0;
  gPcl.patternId = 0;
  gPcl.rectWidth = gPcl.rectHeight = 0;
  gPcl.currentPattern = 0;
  gPcl.rasterCompression = 0;
  gPcl.rasterStep = 8;
  gPcl.rasterWidth = gPcl.rasterHeight = -1;
  r.flags &= static_cast<uint16_t>(~PM_RASTER_ROTATES);
  if (gPage->HasFlag(Page::PG_UNDERLINE)) gPage->UnderlineOff();
  gPcl.underlineMode = 0;
  gPage->SetTabStep(8);
  gPage->SetFlag(Page::PG_PERF_SKIP, !gSettings.HasFix(2));
  if (!PclFontReset(r)) return false;

  gPage->SetHmi(Dots(dpi / 10), false);
  const uint16_t top = static_cast<uint16_t>(dpi / 2);
  const uint16_t left = static_cast<uint16_t>(dpi / 5);
  const uint16_t right = static_cast<uint16_t>(dpi / 5 + dpi / 10 * PclLogicalPageWidth());
  const int32_t bottom = gPage->GetMargin(3) - gPage->GetMargin(0) + dpi / 2;
  SetMarginsInPlace(top, left, right, static_cast<uint16_t>(bottom < 0 ? 0 : bottom > 0xFFFF ? 0xFFFF : bottom));
  gPage->SetVmi(Dots(dpi / 6));
  const Fraction vmi = gPage->Vmi();
  gPage->Position(2, Fraction{vmi.num * 3 / 4, vmi.den});
  gPage->Position(1, Fraction{0, gUnitsPerDot});
  gPcl.patternRefX = static_cast<int16_t>(dpi / 5);
  gPcl.patternRefY = static_cast<int16_t>(dpi / 2);
  return true;
}

}  // namespace

bool OverlayEnabled() { return gMacroStore != nullptr && gMacroStore->overlayId != -1; }

bool RunOverlay(Reader& r) {
  if (!OverlayEnabled() || (r.flags & Reader::RD_OVERLAY)) return true;
  if (gMacroStore->Find(gMacroStore->overlayId) == nullptr) return true;
  if (!PushEnvironment(r)) return false;
  if (!OverlayDefaults(r)) return false;
  gMacroStore->Select(gMacroStore->overlayId);
  if (!RunSelected(r, Reader::RD_OVERLAY)) return false;
  return PopEnvironment(r);
}

// --- Commands -----------------------------------------------------------------------

int PclMacroCommand(Reader& r, uint8_t param) {
  if (param == 'Y') {
    gPcl.macroId = r.valueInt;
    return 1;
  }
  const int16_t value = r.valueInt;
  // Inside a macro, overlay or included file only definitions, the stop
  // command, execute and call are carried out.
  if (r.depth > 0 && (value < 0 || value > 3)) return 1;
  switch (value) {
    case 0: {
      // The parameter character just read lies right behind the cursor.
      const bool lower = r.Cursor()[-1] == 'x';
      return RecordDefinition(r, lower);
    }
    case 2:
      return Execute(r) ? 1 : 0;
    case 3:
      return Call(r) ? 1 : 0;
    default:
      break;
  }
  if (gMacroStore == nullptr) return 1;
  switch (value) {
    case 4: gMacroStore->overlayId = gPcl.macroId; break;
    case 5: gMacroStore->overlayId = -1; break;
    case 6: gMacroStore->DeleteKinds(MacroEntry::kPermanent); break;
    case 7: gMacroStore->DeleteKinds(MacroEntry::kTemporary); break;
    case 8: gMacroStore->Delete(gPcl.macroId); break;
    case 9: gMacroStore->SetKind(gPcl.macroId, MacroEntry::kTemporary); break;
    case 10: gMacroStore->SetKind(gPcl.macroId, MacroEntry::kPermanent); break;
    default: break;  // 1 outside a definition, and values without a meaning
  }
  return 1;
}

void PclMacroReset() { gPcl.macroId = 0; }

void PclOverlayOff() {
  if (gMacroStore != nullptr) gMacroStore->overlayId = -1;
}

void PclDeleteTemporaryMacros() {
  if (gMacroStore != nullptr) gMacroStore->DeleteKinds(MacroEntry::kTemporary);
}
