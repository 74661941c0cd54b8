// Page and cursor control: printer reset, cursor positioning, margins and
// text length, motion indexes, page size and length, orientation and print
// direction, other page controls, units of measure, push and pop, and the
// HP-GL/2 picture frame. The PCL side keeps the values the commands state;
// the Page keeps margins, motion indexes and the cursor and performs motions.
#include "pcl/page_control.h"

#include <cstdint>
#include <string>
#include <utility>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "output/writer.h"
#include "page/page.h"
#include "hpgl/hpgl_state.h"
#include "pcl/macros.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"
#include "pcl/raster.h"
#include "pcl/rectangles.h"
#include "pcl/softfont.h"
#include "pcl/text.h"

// Carries out the PCL commands that set up a page and move the cursor, and defines the shared
// parser state gPcl. A command reads its parsed number from the Reader, converts it to page units,
// of which there are gUnitsPerDot to a dot, and hands the result to gPage as a Fraction or as
// whole dots. Orientation and page size live both in gPcl and in the Page, so commands that change
// them update both and then start the HP-GL/2 state afresh. PclReset establishes the values the
// other commands rely on. Handlers return 1 to go on and 0 to stop parsing; several return
// kUnknownParameter for a parameter they do not accept.
PclState gPcl;

void ResetPclStateForTests() { gPcl = PclState(); }

namespace {

// The logical page for each page type (0 Letter, 1 Legal, 2 A4, 3 Executive):
// width in tenths of an inch and default text length in lines at 6 lpi, for
// portrait and landscape.
struct LogicalPage {
  uint8_t width[2];
  uint8_t textLength[2];
};
// Rows are indexed by gPage->paperCode, not by the page-size code of ESC &l#A: code 2 selects row
// 0, code 26 row 2. The second index of each pair is the low bit of the orientation.
constexpr LogicalPage kLogicalPage[4] = {
    {{80, 106}, {60, 45}},
    {{80, 136}, {78, 45}},
    {{78, 113}, {64, 43}},
    {{68, 101}, {57, 34}},
};

inline uint16_t Dpi() { return gDpi; }
inline int32_t Units() { return gUnitsPerDot; }

Fraction Dots(int64_t pageUnits) {
  Fraction f;
  f.num = static_cast<int32_t>(pageUnits);
  f.den = gUnitsPerDot;
  return f;
}

// A Fraction in any denominator, as page units (numerator over unitsPerDot).
int64_t PageUnits(Fraction f) {
  // A zero denominator returns the numerator unchanged, which avoids the division below.
  if (f.den == gUnitsPerDot || f.den == 0) return f.num;
  return static_cast<int64_t>(f.num) * Units() / f.den;
}

// Whole dots of a page-unit value, halves away from zero.
int32_t RoundDots(int64_t pageUnits) {
  int64_t u = Units();
  int64_t q = pageUnits / u;
  int64_t r = pageUnits % u;
  // The sign of pageUnits has to be tested too, because the quotient of a small negative value is
  // 0. With 120 units per dot, 180 gives 2, -180 gives -2 and -60 gives -1.
  if (q >= 0 && pageUnits >= 0) {
    if (r >= u / 2) ++q;
  } else if (-r >= u / 2) {
    --q;
  }
  return static_cast<int32_t>(q);
}

// Margins and frame sizes are stored as 16-bit dots, so negative values become 0 and large ones
// 65535 instead of wrapping round.
uint16_t ClampDots(int64_t dots) {
  if (dots < 0) return 0;
  if (dots > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(dots);
}

// Distance of the logical page from the left edge: a fifth of an inch for even orientations and a
// twentieth for odd ones, which is 60 and 15 dots at 300 dpi.
int32_t LeftOffset(uint8_t orientation) { return (orientation & 1) ? Dpi() / 20 : Dpi() / 5; }

// A page type outside 0 to 3 uses the Letter row, so the index stays inside the table.
const LogicalPage& PageRow() {
  int32_t type = gPage->paperCode;
  return kLogicalPage[(type >= 0 && type <= 3) ? type : 0];
}

// Ends a marked page before a command that starts a new one; an overlay that
// runs at a page end never ends the page it is drawing on.
bool EndMarkedPage(Reader& r, bool unlessOverlay) {
  // An unmarked page needs no ending, so the caller goes on. False comes only from EndPage and
  // means that parsing must stop.
  if (!gPage->IsMarked()) return true;
  if (unlessOverlay && (r.flags & Reader::RD_OVERLAY)) return true;
  return r.EndPage(0);
}

// The Page holds its own copy of both orientations; call this after every change to the ones in
// gPcl.
void PublishOrientations() { gPage->SetOrientations(gPcl.pageOrientation, gPcl.effectiveOrientation); }

// Default margins of the page type for an orientation parity.
void DefaultMargins(uint8_t orientation, uint16_t& t, uint16_t& l, uint16_t& r, uint16_t& b) {
  const LogicalPage& row = PageRow();
  int odd = orientation & 1;
  t = static_cast<uint16_t>(Dpi() / 2);
  l = static_cast<uint16_t>(LeftOffset(orientation));
  r = static_cast<uint16_t>(l + row.width[odd] * (Dpi() / 10));
  b = static_cast<uint16_t>(Dpi() / 2 + row.textLength[odd] * (Dpi() / 6));
}

}  // namespace

// --- Printer reset -------------------------------------------------------------

int PclReset(Reader& r) {
  const uint16_t dpi = Dpi();

  // Job-level values.
  gPcl.firstLinePending = true;
  gPcl.japaneseHeader = false;
  gPcl.printDirection = gPcl.pageOrientation = gPcl.effectiveOrientation = 0;
  gPcl.pageSizeCode = 2;
  PclSoftFontReset();
  PclMacroReset();
  PclRectangleReset();
  // There may be no writer yet, so the copy count is set only when one exists.
  if (gWriter) gWriter->SetCopies(1);
  gPcl.unitsH = gPcl.unitsV = 300;
  PclRasterReset(r);
  r.flags &= static_cast<uint16_t>(~PM_RASTER_ROTATES);
  PublishOrientations();

  // Picture frame and HP-GL/2.
  gPcl.frameAnchorX = gPcl.frameAnchorY = 0;
  gPcl.frameWidth = gPcl.frameHeight = 0;
  gPcl.plotWidth = gPcl.plotHeight = 0;
  r.flags |= PM_FRAME_CHANGED;
  Hpgl::Init(dpi, dpi);

  // Underline and registration.
  if (gPage->HasFlag(Page::PG_UNDERLINE)) gPage->UnderlineOff();
  gPage->SetRegistration(0, 0);

  // Fonts (clears the explicit-HMI mark and selects the default font).
  if (!PclFontReset(r)) return 0;

  // The default environment of a Letter page.
  gPage->paperCode = 0;
  // Between the two SelectEnvironment calls the setters work on the Page's default environment,
  // not the current one. The margins are those DefaultMargins computes for Letter portrait.
  gPage->SelectEnvironment(true);
  gPage->SetDirection(0);
  gPage->SetHmi(Dots(static_cast<int64_t>(dpi / 10) * Units()), false);
  gPage->SetVmi(Dots(static_cast<int64_t>(dpi / 6) * Units()));
  gPage->SetMargins(static_cast<uint16_t>(dpi / 2), static_cast<uint16_t>(dpi / 5),
                    static_cast<uint16_t>(dpi / 5 + 80 * (dpi / 10)),
                    static_cast<uint16_t>(dpi / 2 + 60 * (dpi / 6)));
  gPage->SetTabStep(8);
  gPage->SelectEnvironment(false);

  gPcl.patternRefX = static_cast<int16_t>(dpi / 5);
  gPcl.patternRefY = static_cast<int16_t>(dpi / 2);

  // With fix 2 the flag is cleared here and PclPerforationSkip ignores its command, so neither of
  // them turns it on.
  gPage->SetFlag(Page::PG_PERF_SKIP, !gSettings.HasFix(2));
  gPage->SetFlag(Page::PG_PCX_PAGE, false);

  // Repeated resets are one reset.
  uint8_t a, b;
  while (r.PeekAt(a, 0) && a == 27 && r.PeekAt(b, 1) && b == 'E') r.Skip(2);
  if (GetExitCode()) return 0;
  if (!r.PeekAt(a, 0)) return 0;  // the input ends with the reset

  // Reached only when more input follows. A reset that ends the input has already returned,
  // leaving the overlay setting and the temporary fonts and macros as they were.
  PclOverlayOff();
  PclDeleteTemporaryFonts();
  PclDeleteTemporaryMacros();
  gPage->Reset();

  // The control file sets the job's defaults after every reset. A reset
  // inside the control file itself does not run it again.
  if (gSettings.Has0(Settings::useControlFile) && gSettings.controlFile[0] && !gPcl.controlFileRunning) {
    std::string path = std::string(gSettings.homePath) + gSettings.controlFile;
    // The flag covers the whole PushInput call, so a reset met in the control file sees it and
    // skips this block; it is cleared before the result is tested, so a failure does not leave it
    // set.
    gPcl.controlFileRunning = true;
    bool pushed = r.PushInput(path.c_str());
    gPcl.controlFileRunning = false;
    if (!pushed) {
      ForceExitCode(4);
      return 0;
    }
    if (GetExitCode()) return 0;
  }
  return 1;
}

void FirstLinePlacement() {
  if (!gPcl.firstLinePending) return;
  gPcl.firstLinePending = false;
  gPage->Position(2, Dots(PageUnits(gPage->Vmi()) * 3 / 4));
}

// --- Cursor positioning ---------------------------------------------------------

int PclCursorPosition(Reader& r, uint8_t param) {
  // A pending font change is settled before the column width is read below. The first-line
  // placement also has to come before a relative move, which starts from the cursor.
  if (gPcl.fontDirty && !PclSelectFont()) return 0;
  FirstLinePlacement();
  const int64_t v = r.value.num;  // page units (den = unitsPerDot)
  const bool relative = gPcl.valueSigned;
  int64_t units = 0;
  bool across = true;
  switch (param) {
    case 'C':  // columns
      // Both factors carry the units-per-dot scale, so one is divided out again: column 10 at 30
      // dots per column is 1200 * 3600 / 120 = 36000 units, or 300 dots.
      units = v * PageUnits(gPage->Hmi()) / Units();
      break;
    case 'H':  // decipoints
    case 'V':
      // There are 720 decipoints to an inch, so a value of 720 comes out as exactly one inch of
      // page units.
      units = v * Dpi() / 720;
      across = param == 'H';
      break;
    case 'R':  // rows
      units = v * PageUnits(gPage->Vmi()) / Units();
      // An absolute row gets the same three-quarter-line drop as FirstLinePlacement, so row 0 is
      // the first line. A relative move counts whole lines from the cursor and must not add it.
      if (!relative) units += PageUnits(gPage->Vmi()) * 3 / 4;
      across = false;
      break;
    case 'X':  // PCL units
      // The value counts steps of 1/unitsH inch: 150 at 600 units per inch is a quarter inch, or
      // 75 dots at 300 dpi.
      units = v * Dpi() / gPcl.unitsH;
      break;
    case 'Y':
      units = v * Dpi() / gPcl.unitsV;
      across = false;
      break;
    default:
      return kUnknownParameter;
  }
  // Position modes: 1 and 2 are absolute across and down, 4 and 5 are the relative counterparts.
  int how = across ? (relative ? 4 : 1) : (relative ? 5 : 2);
  gPage->Position(how, Dots(units));
  return 1;
}

// --- Margins and text length ----------------------------------------------------

int PclHorizontalMargin(Reader& r, uint8_t param) {
  // Margins use the whole-number value in columns of the current HMI and are measured from the
  // logical page's left offset. Column 10 at 30 dots in portrait at 300 dpi gives 300 + 60 = 360.
  int64_t units = static_cast<int64_t>(r.valueInt) * PageUnits(gPage->Hmi());
  int32_t dots = RoundDots(units) + LeftOffset(gPcl.effectiveOrientation);
  gPage->SetMargin(param == 'L' ? 1 : 2, ClampDots(dots));
  return 1;
}

int PclTopMargin(Reader& r) {
  int32_t dots = RoundDots(static_cast<int64_t>(r.valueInt) * PageUnits(gPage->Vmi()));
  gPage->SetMargin(0, ClampDots(dots));
  // While the first line is still pending, the vertical position is set to 0 but the mark is kept,
  // so the three-quarter-line drop is still applied later.
  if (gPcl.firstLinePending) gPage->Position(2, Dots(0));
  return 1;
}

int PclTextLength(Reader& r) {
  // The bottom margin is computed from the top margin and VMI in force now. With a top margin of
  // 150 dots, 60 lines of 50 dots give 3150.
  int64_t units = static_cast<int64_t>(r.valueInt) * PageUnits(gPage->Vmi()) +
                  static_cast<int64_t>(gPage->GetMargin(0)) * Units();
  gPage->SetMargin(3, ClampDots(RoundDots(units)));
  return 1;
}

void PclClearHorizontalMargins() {
  gPage->ResetMargin(1);
  gPage->ResetMargin(2);
}

// --- Motion indexes -------------------------------------------------------------

int PclSetHmi(Reader& r) {
  if (r.value.num < 0) return 1;  // a negative motion index is ignored
  // The value counts 1/120 inch, so 12 gives 3600 page units, or 30 dots at 300 dpi. The true
  // argument marks the HMI as explicitly set, where the reset and ESC &l#O pass false.
  gPage->SetHmi(Dots(static_cast<int64_t>(r.value.num) * Dpi() / 120), true);
  PclDropCachedGlyph();
  return 1;
}

int PclSetVmi(Reader& r) {
  if (r.value.num < 0) return 1;
  // The value counts 1/48 inch: 8 gives 6000 page units, which is 6 lines per inch.
  gPage->SetVmi(Dots(static_cast<int64_t>(r.value.num) * Dpi() / 48));
  return 1;
}

int PclLinesPerInch(Reader& r) {
  // Zero is taken as 12 lines per inch; a value missing from the list below leaves the VMI
  // unchanged.
  int32_t lpi = r.valueInt == 0 ? 12 : r.valueInt;
  switch (lpi) {
    case 1: case 2: case 3: case 4: case 6: case 8: case 12: case 16: case 24: case 48:
      // dpi / lpi dots, exact: unitsPerDot * dpi is 36000 page units per inch.
      gPage->SetVmi(Dots(36000 / lpi));
      return 1;
    default:
      return 1;
  }
}

// --- Page size and length ---------------------------------------------------------

int PclPageSize(Reader& r, int32_t code) {
  // The marked page must be finished under its old size before the values below change.
  if (!EndMarkedPage(r, true)) return 0;
  int32_t type;
  switch (code) {
    case 1: type = 3; break;
    case 2: type = 0; break;
    case 3: type = 1; break;
    case 26: type = 2; break;
    default:
      if (WarningsOn()) {
        PrintWarning("Using default for Unsupported PageSize=");
        if (code == 6) {
          PrintPair("", "Ledger");
        } else if (code == 27) {
          PrintPair("", "A3");
        } else {
          PrintSigned("#", code);
        }
      }
      // The stored code is replaced as well, so pageSizeCode keeps a supported code that
      // PclPageLength can pass back in.
      code = 2;
      type = 0;
      break;
  }
  gPcl.pageSizeCode = static_cast<uint8_t>(code);
  gPage->paperCode = type;

  const LogicalPage& row = PageRow();
  const int odd = gPcl.effectiveOrientation & 1;
  gPage->SelectEnvironment(true);
  uint16_t right = static_cast<uint16_t>((Dpi() / 10) * row.width[odd] + LeftOffset(gPcl.effectiveOrientation));
  uint16_t bottom = static_cast<uint16_t>((Dpi() / 6) * row.textLength[odd] + Dpi() / 2);
  // The default top and left margins are kept; only right and bottom follow the new page type.
  gPage->SetMargins(gPage->GetMargin(0), gPage->GetMargin(1), right, bottom);
  gPage->SelectEnvironment(false);
  gPage->ResetMargins();
  Hpgl::Init(Dpi(), Dpi());
  // An overlay draws on the page being finished: homing would wipe it.
  if (!(r.flags & Reader::RD_OVERLAY)) gPage->NewPage(0);
  return GetExitCode() ? 0 : 1;
}

int PclPageLength(Reader& r) {
  // In landscape the requested length is not used and the current page size is applied again.
  if (gPcl.effectiveOrientation & 1) return PclPageSize(r, gPcl.pageSizeCode);
  int64_t units = static_cast<int64_t>(r.value.num) * PageUnits(gPage->Vmi()) / Units();
  int64_t length = RoundDots(units);
  const int64_t dpi = Dpi();
  int32_t code = gPcl.pageSizeCode;
  // Picks the shortest supported page that holds the length: 66 lines of 50 dots are 3300 dots,
  // exactly 11 inches at 300 dpi, so Letter. Beyond 14 inches the current size stays.
  if (length <= dpi * 105 / 10) {
    code = 1;
  } else if (length <= dpi * 11) {
    code = 2;
  } else if (length <= dpi * 117 / 10) {
    code = 26;
  } else if (length <= dpi * 14) {
    code = 3;
  }
  return PclPageSize(r, code);
}

// --- Orientation and print direction ------------------------------------------------

int PclOrientation(Reader& r) {
  int32_t v = r.valueInt;
  // Compared with the page orientation, not the effective one, so repeating the current
  // orientation does not undo a print direction.
  if (v < 0 || v > 3 || v == gPcl.pageOrientation) return 1;
  if (!EndMarkedPage(r, true)) return 0;
  const uint8_t o = static_cast<uint8_t>(v);
  gPcl.pageOrientation = gPcl.effectiveOrientation = o;
  gPcl.printDirection = 0;
  PublishOrientations();

  uint16_t t, l, rt, b;
  DefaultMargins(o, t, l, rt, b);
  gPage->SelectEnvironment(true);
  gPage->SetDirection(o);
  gPage->SetMargins(t, l, rt, b);
  gPage->SelectEnvironment(false);
  gPage->SetDirection(o);
  gPage->ResetMargins();
  gPage->SetFlag(Page::PG_KEEP_HMI, false);
  // Clearing the keep mark and passing false drops an explicit HMI; both motion indexes return to
  // the default environment's values.
  gPage->SetHmi(gPage->defaultEnv.hmi, false);
  gPage->SetVmi(gPage->defaultEnv.vmi);
  if (!(r.flags & Reader::RD_OVERLAY)) gPage->NewPage(0);
  PclFontOrientation(o);
  PclOverlayOff();
  Hpgl::Init(Dpi(), Dpi());
  return GetExitCode() ? 0 : 1;
}

// The page type of the page-size code (an unknown code is Letter).
static int32_t PageTypeOfCode(uint8_t code) {
  switch (code) {
    case 1: return 3;
    case 3: return 1;
    case 26: return 2;
    default: return 0;
  }
}

// Unlike PclOrientation, this neither ends a page nor homes the cursor, and it leaves fonts and
// motion indexes alone.
void PclRestorePageSetup() {
  gPage->paperCode = PageTypeOfCode(gPcl.pageSizeCode);
  PublishOrientations();
  const uint8_t o = gPcl.effectiveOrientation;
  uint16_t t, l, rt, b;
  DefaultMargins(o, t, l, rt, b);
  gPage->SelectEnvironment(true);
  gPage->SetDirection(o);
  gPage->SetMargins(t, l, rt, b);
  gPage->SelectEnvironment(false);
  gPage->SetDirection(o);
  gPage->ResetMargins();
}

uint16_t PclLogicalPageWidth() { return PageRow().width[gPcl.effectiveOrientation & 1]; }

int PclPrintDirection(Reader& r) {
  int32_t v = r.valueInt;
  if (v != 0 && v != 90 && v != 180 && v != 270) return 1;
  const int32_t direction = v / 90;
  // The direction is relative to the page orientation: 270 degrees on orientation 1 gives (3 + 1)
  // % 4 = 0. No page is ended, so the direction may change in mid-page.
  const uint8_t newEffective = static_cast<uint8_t>((direction + gPcl.pageOrientation) % 4);
  if (newEffective == gPcl.effectiveOrientation) return 1;
  const uint8_t oldEffective = gPcl.effectiveOrientation;
  gPcl.effectiveOrientation = newEffective;

  if (direction != gPcl.printDirection) {
    int32_t X = gPage->pageWidth;
    int32_t Y = gPage->LogicalLength();
    // X and Y become the extents across and down as seen in the old direction, which the old
    // margins are measured in.
    if (oldEffective & 1) std::swap(X, Y);
    const int32_t t = gPage->GetMargin(0), l = gPage->GetMargin(1);
    const int32_t rt = gPage->GetMargin(2), b = gPage->GetMargin(3);
    int32_t nt, nl, nr, nb;
    // The margins keep their place on the paper and only change names. For a quarter turn with Y =
    // 3300, margins top 150, left 60, right 2460, bottom 3150 become top 60, left 150, right 3150,
    // bottom 2460. A difference of -3 is the same turn as 1.
    switch (direction - gPcl.printDirection) {
      case 1: case -3:
        nt = l; nl = Y - b; nr = Y - t; nb = rt;
        break;
      case 2: case -2:
        nt = Y - b; nl = X - rt; nr = X - l; nb = Y - t;
        break;
      default:  // 3 or -1
        nt = X - rt; nl = t; nr = b; nb = X - l;
        break;
    }
    if (nt < 0) nt = Dpi() / 2;
    if (nl < 0) nl = Dpi() / 5;
    if (nr < 0) nr = X;
    if (nb < 0) nb = Y;
    // The turned margins go into the default and the current environment alike, so the two agree
    // on the new direction.
    gPage->SelectEnvironment(true);
    gPage->SetDirection(newEffective);
    gPage->SetMargins(ClampDots(nt), ClampDots(nl), ClampDots(nr), ClampDots(nb));
    gPage->SelectEnvironment(false);
    gPage->SetDirection(newEffective);
    gPage->SetMargins(ClampDots(nt), ClampDots(nl), ClampDots(nr), ClampDots(nb));
  }
  gPcl.printDirection = static_cast<uint8_t>(direction);
  PublishOrientations();
  PclFontOrientation(newEffective);
  Hpgl::Init(Dpi(), Dpi());
  return 1;
}

// --- Other page controls --------------------------------------------------------------

int PclLineTermination(Reader& r) {
  static constexpr uint16_t kModes[4] = {
      0, PM_CR_ADDS_LF, PM_LF_ADDS_CR | PM_FF_ADDS_CR, PM_CR_ADDS_LF | PM_LF_ADDS_CR | PM_FF_ADDS_CR};
  if (r.valueInt < 0 || r.valueInt > 3) return kUnknownParameter;
  // All three termination bits are cleared before the new mode is set, and the Reader's other
  // flags are preserved.
  r.flags = static_cast<uint16_t>((r.flags & ~(PM_CR_ADDS_LF | PM_LF_ADDS_CR | PM_FF_ADDS_CR)) |
                                  kModes[r.valueInt]);
  return 1;
}

int PclEndOfLineWrap(Reader& r) {
  // The sense is inverted: value 0 turns wrapping on and any other value turns it off.
  gPage->SetFlag(Page::PG_WRAP, r.valueInt == 0);
  return 1;
}

int PclPerforationSkip(Reader& r) {
  if (!gSettings.HasFix(2)) gPage->SetFlag(Page::PG_PERF_SKIP, r.valueInt != 0);
  return 1;
}

int PclPaperSource(Reader& r) {
  // The page on the way out keeps the paper it was printed on; the manual
  // feed (and its -z page image) starts with the next page.
  if (!EndMarkedPage(r, false)) return 0;
  gPage->SetFlag(Page::PG_PCX_PAGE, r.valueInt == 2);
  return 1;
}

// The side number is not looked at: the command only ends a marked page.
int PclDuplexSide(Reader& r) { return EndMarkedPage(r, false) ? 1 : 0; }

int PclFlushPages(Reader& r) {
  if (r.valueInt != 1) return 1;
  return EndMarkedPage(r, false) ? 1 : 0;
}

int PclCopies(Reader& r) {
  if (gWriter) gWriter->SetCopies(r.valueInt < 1 ? 1 : r.valueInt);
  return 1;
}

int PclRegistration(Reader& r, uint8_t param) {
  int64_t units = static_cast<int64_t>(r.value.num) * Dpi() / 720;
  int32_t dots = RoundDots(units);
  // Limited to the range of int16_t, equally in both directions, before the casts below. Each
  // command changes one axis and passes the other one back unchanged.
  if (dots > 32767) dots = 32767;
  if (dots < -32767) dots = -32767;
  if (param == 'U') {
    gPage->SetRegistration(static_cast<int16_t>(dots), gPage->registrationY);
  } else {
    gPage->SetRegistration(gPage->registrationX, static_cast<int16_t>(dots));
  }
  return 1;
}

int PclPushPop(Reader& r) {
  const bool underline = gPage->HasFlag(Page::PG_UNDERLINE);
  // Zero pushes and any other value pops. The underline is flushed before the cursor jumps, and
  // once more after a pop.
  if (r.valueInt == 0) {
    if (underline) gPage->FlushUnderline();
    gPage->PushCursor();
    return 1;
  }
  if (underline) gPage->FlushUnderline();
  gPage->PopCursor();
  if (underline) gPage->FlushUnderline();
  return 1;
}

// --- Units of measure --------------------------------------------------------------

uint16_t SnapUnitOfMeasure(int16_t value) {
  struct Step {
    int16_t upTo;
    uint16_t units;
  };
  // Must stay in ascending order, since the first step that is not below the value wins: 310
  // passes 293 and stops at 327, giving 300. Zero and negative values give 96, anything above 4800
  // gives 7200. No result is zero, which matters because PclCursorPosition divides by it.
  static constexpr Step kSteps[] = {
      {97, 96},     {109, 100},   {130, 120},   {146, 144},   {154, 150},   {169, 160},
      {189, 180},   {211, 200},   {232, 225},   {261, 240},   {293, 288},   {327, 300},
      {378, 360},   {423, 400},   {464, 450},   {533, 480},   {654, 600},   {757, 720},
      {847, 800},   {1028, 900},  {1309, 1200}, {1600, 1440}, {2057, 1800}, {2880, 2400},
      {4800, 3600},
  };
  for (const Step& step : kSteps) {
    if (value <= step.upTo) return step.units;
  }
  return 7200;
}

int PclUnitOfMeasure(Reader& r) {
  gPcl.unitsH = gPcl.unitsV = SnapUnitOfMeasure(r.valueInt);
  return 1;
}

// --- Picture frame ------------------------------------------------------------------

int PclPictureFrame(Reader& r, uint8_t param) {
  const int64_t v = r.value.num;  // page units
  switch (param) {
    case 'K':  // inches
      // The value is already in page units per inch, so multiplying by the resolution is enough: 8
      // inches at 300 dpi give 2400 dots.
      gPcl.plotWidth = ClampDots(RoundDots(v * Dpi()));
      break;
    case 'L':
      gPcl.plotHeight = ClampDots(RoundDots(v * Dpi()));
      break;
    case 'T':
      // The anchor is the current cursor position; the command's value is not used.
      gPcl.frameAnchorX = ClampDots(gPage->GetX());
      gPcl.frameAnchorY = ClampDots(gPage->GetY());
      break;
    case 'X':  // decipoints
      gPcl.frameWidth = ClampDots(RoundDots(v * Dpi() / 720));
      break;
    case 'Y':
      gPcl.frameHeight = ClampDots(RoundDots(v * Dpi() / 720));
      break;
    default:
      return kUnknownParameter;
  }
  // Set for every accepted parameter, even if the stored value stays the same; an unknown one
  // returns before this.
  r.flags |= PM_FRAME_CHANGED;
  return 1;
}
