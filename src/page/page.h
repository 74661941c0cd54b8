// The Page: the one-bit image of the page being built, its cursor, margins,
// print direction and cursor stack.
//
// The image is held either in one pool block (FLAT) or in frames of a swap
// file of which two adjacent frames are resident. Rows are always stored in
// the unrotated portrait frame: rowBytes bytes per row, most significant bit
// leftmost, 1 = black. Writers pull a finished page with StartReadOut and
// NextRow; everything that marks the page goes through RowAddress.
#pragma once

#include <cstdint>

#include "driver/fraction.h"
#include "driver/pool.h"
#include "driver/settings.h"
#include "page/glyph.h"
#include "platform/signals.h"

// One shared 5120-byte buffer: the white row of the read-out, raster and
// macro recording, soft-font character reads, the PCX overlay. StartReadOut
// zeroes it.
extern uint8_t scratchBuffer[5120];

// The font code sets this when it keeps a glyph bitmap in scratchBuffer;
// StartReadOut calls it (when set) before it clears the buffer.
extern void (*gScratchGlyphInvalidate)();

// Direction, tab step, margins (dots in print-direction terms), HMI and VMI
// (dots per column and per row, numerator in page units over unitsPerDot).
struct PageEnvironment {
  uint8_t direction = 0;
  uint8_t tabStep = 1;
  uint16_t topMargin = 0;
  uint16_t leftMargin = 0;
  uint16_t rightMargin = 0;
  uint16_t bottomMargin = 0;
  Fraction hmi;
  Fraction vmi;
};

class Page : public PoolUser {
 public:
  enum : uint16_t {
    PG_FLAT = 0x0001,
    PG_STALE = 0x0002,  // the flat image still holds the last page
    PG_DIRTY = 0x0010,
    PG_DIRTY_A = 0x0020,
    PG_DIRTY_B = 0x0040,
    PG_BLANK = 0x0080,
    PG_PERF_SKIP = 0x0100,
    PG_WRAP = 0x0200,
    PG_PCX_PAGE = 0x1000,
    PG_UNDERLINE = 0x2000,
    PG_KEEP_HMI = 0x4000,
  };
  static constexpr int kStackSize = 28;
  static constexpr int kMaxFrames = 160;
  static constexpr int kSwapAttempts = 252;

  Page();
  ~Page() override;
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Construction failed (its message and exit code are already recorded).
  bool Failed() const { return swapHandle == -1 || frameA == nullptr; }
  bool IsFlat() const { return (flags & PG_FLAT) != 0; }
  bool IsMarked() const { return (flags & PG_DIRTY) != 0; }

  // Page lengths in rows for the current paper code.
  uint16_t LogicalLength() const;
  uint16_t PhysicalLength() const;

  // --- Image and frames ---------------------------------------------------
  // Address of the image byte under the cursor; marks the page dirty. Null
  // only after a swap-file failure.
  uint8_t* RowAddress();
  // The same for the dot at column c, row r (the cursor rounded to dots).
  uint8_t* RowAddressAt(int32_t c, int32_t r);
  bool SwapFrame(uint16_t frame);
  bool WriteFrame(uint16_t frame, const uint8_t* buffer);
  bool ReadFrame(uint16_t frame, uint8_t* buffer);
  void Clear();
  // Ends a page: last = 0 clears a marked image and homes the cursor; last
  // != 0 (end of the job) only forgets the marked state.
  void NewPage(int last);
  bool FrameWritten(uint16_t frame) const {
    return (writtenFrames[frame >> 5] & (1u << (frame & 31))) != 0;
  }

  // --- Read-out -----------------------------------------------------------
  // 1 ready / 0 failure.
  int StartReadOut();
  // 1 a row is ready / 2 no more rows / 0 failure. length is rowBytes, or 0
  // when the row is white (row then points at readable zero bytes).
  int NextRow(const uint8_t*& row, uint16_t& length);

  // --- Cursor (print-direction coordinates) -------------------------------
  void SetX(int32_t x);
  void SetY(int32_t y);
  void MoveTo(int32_t x, int32_t y) {
    int32_t x0, y0;
    PageDot(x, y, x0, y0);
    X = x0 * static_cast<int32_t>(unitsPerDot);
    Y = y0 * static_cast<int32_t>(unitsPerDot);
  }
  // The page dot (x0, y0) of print-direction dot (x, y): where MoveTo puts
  // the cursor.
  void PageDot(int32_t x, int32_t y, int32_t& x0, int32_t& y0) const;
  // The extent (dx, dy) on the page of a w x h dot rectangle in the print
  // direction, from its first dot.
  void PageExtent(int32_t w, int32_t h, int32_t& dx, int32_t& dy) const;
  int32_t GetX() const;
  int32_t GetY() const;
  void SetXFraction(Fraction f);
  void SetYFraction(Fraction f);
  Fraction GetXFraction() const;
  Fraction GetYFraction() const;
  void AdvanceX(int32_t units);
  void AdvanceY(int32_t units);
  void MoveXDots(int32_t dots) { AdvanceX(dots * static_cast<int32_t>(unitsPerDot)); }
  void DownRows(int32_t rows) { AdvanceY(rows * static_cast<int32_t>(unitsPerDot)); }
  // Control motions: 6 CR, 7 LF, 8 reverse LF, 9 half LF, 10 forward
  // columns, 11 back columns, 12 tab. Returns the resulting y'.
  int32_t Move(int code, uint16_t count);
  // how 1 absolute x', 2 absolute y', 4 relative x', 5 relative y'.
  void Position(int how, Fraction f);
  int32_t LogicalLeftOffset() const;

  // Margin codes: 0 top, 1 left, 2 right, 3 bottom.
  void SetMargin(int code, uint16_t dots);
  void SetMargins(uint16_t top, uint16_t left, uint16_t right, uint16_t bottom);
  void ResetMargin(int code);
  void ResetMargins();
  uint16_t GetMargin(int code) const;
  void ClampToMargins();

  // false when the stack is full (warning with -w) / empty.
  bool PushCursor();
  bool PopCursor();

  void UnderlineOn();
  void UnderlineOff();
  // Draws the pending underline run. false only on a swap-file failure.
  bool FlushUnderline();

  // Printer reset: defaults back into the live environment, then a new page.
  void Reset();
  void SelectEnvironment(bool useDefault) { environment = useDefault ? &defaultEnv : &currentEnv; }
  void SetDirection(uint8_t direction) { environment->direction = direction & 3; }
  uint8_t Direction() const { return environment->direction; }
  void SetTabStep(uint8_t step) { environment->tabStep = step; }
  void SetHmi(Fraction f, bool explicitHmi);
  void SetVmi(Fraction f);
  Fraction Hmi() const { return environment->hmi; }
  Fraction Vmi() const { return environment->vmi; }
  void SetRegistration(int16_t x, int16_t y) {
    registrationX = x;
    registrationY = y;
  }
  // The PCL page orientation and the effective orientation (page orientation
  // plus print direction), which decide the logical left offset.
  void SetOrientations(uint8_t page, uint8_t effective) {
    pageOrientation = page & 3;
    effectiveOrientation = effective & 3;
  }

  void SetFlag(uint16_t bit, bool on) {
    flags = on ? static_cast<uint16_t>(flags | bit) : static_cast<uint16_t>(flags & ~bit);
  }
  bool HasFlag(uint16_t bit) const { return (flags & bit) != 0; }

  // --- Drawing primitives (draw_*.cpp) ------------------------------------
  // Visibility of a run of dx by dy dots from the cursor.
  enum : int { SPAN_NONE = 0, SPAN_DIRECT = 1, SPAN_PER_ROW = 2, SPAN_PARTIAL = 3 };
  // Fill kinds: 1 black, 2 white, 3..9 shading levels 1..7, 10..15 hatches
  // 1..6, 16 the user pattern gPcl.patternId.
  enum : int { FILL_BLACK = 1, FILL_WHITE = 2, FILL_HATCH1 = 10, FILL_USER = 16 };
  int SpanCheck(int32_t dx, int32_t dy);
  // The same from the dot at column x0, row y0 (the cursor rounded to dots).
  int SpanCheckAt(int32_t x0, int32_t y0, int32_t dx, int32_t dy);
  // ORs one raster row of n bytes at the cursor (rows of print directions 2
  // and 3 are mirrored first with MirrorRow). The cursor does not move.
  // Rows turned a quarter on a flat page are held, up to eight that start at
  // the same byte of the page (consecutive rows of a landscape raster), and
  // ORed in together: each page row they cross is then visited once for
  // eight of them instead of once for each black pixel. Whatever reaches
  // the image next (a row address, the read-out, a clear) draws them first.
  bool PutRaster(const uint8_t* bytes, uint16_t n);
  // ORs in the turned rows held, and fills the HP-GL/2 columns held, if any.
  void FlushTurnedRows();
  // PutRaster on an upright page (direction 0) with the cursor, registration
  // included, already rounded to dot x0 of row y0 and a free cursor stack
  // slot: the same row drawn without moving or rounding the cursor.
  bool PutRasterUpright(const uint8_t* bytes, uint16_t n, int32_t x0, int32_t y0);
  // Reverses the row (bytes and bits) in print directions 2 and 3.
  bool MirrorRow(uint8_t* bytes, uint16_t n);
  // A w x h dot rectangle (print-direction terms) at the cursor; with
  // eraseFirst the same as a white rectangle first (an opaque fill).
  bool FillRect(int32_t w, int32_t h, int kind, bool eraseFirst = false);
  // Draws the glyph by the print model and advances the cursor.
  bool PutChar(const Glyph& glyph);
  // ORs the one-bit PCX image of the named file onto the page. letter: C
  // centred between the margins, L at the left margin, R at the right, H at
  // the cursor, T centred at the top, P at the cursor upright whatever the
  // print direction, Z upright at the top-left corner of the page. The
  // cursor and print direction are the same afterwards. false: the file is
  // missing, unreadable or no one-bit PCX image (exit code 67).
  bool OverlayPcx(const char* name, char letter);
  // HP-GL/2 filled rectangle relative to the picture frame (hpglFrame).
  bool FillHpglRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint16_t code);

  // What FillHpglRect needs of the HP-GL/2 state; the HP-GL/2 interpreter
  // keeps it current.
  struct HpglFrame {
    bool scaled = false;         // frame scale active
    uint32_t scaleX = 1;         // x and w times scaleX / scaleDen
    uint32_t scaleY = 1;
    uint32_t scaleDen = 1;
    uint16_t clipWidth = 0xFFFF;   // frame limits in dots (inclusive)
    uint16_t clipHeight = 0xFFFF;
    uint16_t anchorX = 0;        // picture frame anchor in dots
    uint16_t anchorY = 0;
    bool opaque = false;         // fill white first (TR0)
  } hpglFrame;

  bool Rebase() override;

  // --- Geometry (published at construction) -------------------------------
  uint16_t pageWidth = 0;
  uint16_t rowBytes = 0;
  uint16_t pageRows = 0;
  uint16_t frameCount = 0;
  uint16_t frameRows = 0;
  uint16_t frameBytes = 0;
  uint32_t pageBytes = 0;
  uint16_t pairBytes = 0;
  uint16_t underlineThickness = 0;
  uint16_t logicalLengths[4] = {};
  uint16_t physicalLengths[4] = {};

  // --- Image state --------------------------------------------------------
  int32_t paperCode = 0;
  uint16_t dirDpiX = 0;
  uint16_t dirDpiY = 0;
  uint16_t xDpi = 0;
  uint16_t yDpi = 0;
  uint16_t flags = 0;
  int swapHandle = -1;
  uint8_t* flatImage = nullptr;
  uint8_t* frameA = nullptr;
  uint8_t* frameB = nullptr;
  uint16_t currentFrame = 0;
  uint32_t writtenFrames[kMaxFrames / 32] = {};
  uint8_t* readPtr = nullptr;
  uint16_t readBytesLeft = 0;
  uint16_t rowsLeft = 0;
  // Surveys which pages of the flat image no one has touched since its
  // memory was mapped (see page.cpp), while surveys still find any.
  void SurveyImage();

  // DrawTurnedRows ORs in the turned raster rows PutRaster holds for this
  // page; ForgetTurnedRows drops them (a page going away).
  void DrawTurnedRows();
  void ForgetTurnedRows();
  // DrawHeldColumns fills the one-dot columns FillHpglRect holds for this
  // page.
  void DrawHeldColumns();

  // --- Cursor state -------------------------------------------------------
  uint16_t stackDepth = 0;
  uint16_t unitsPerDot = 0;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t stackX[kStackSize] = {};
  int32_t stackY[kStackSize] = {};
  PageEnvironment* environment = nullptr;
  PageEnvironment defaultEnv;
  PageEnvironment currentEnv;
  int16_t underlineStart = 0;
  int16_t underlineRow = 0;
  int16_t underlineEnd = 0;
  int16_t underlineOffset = 0;
  int16_t registrationX = 0;
  int16_t registrationY = 0;
  uint8_t pageOrientation = 0;
  uint8_t effectiveOrientation = 0;

  // The swap file's path (also stored in the settings' temporary path).
  char swapPath[kPathMax] = {};
  platform::RemoveOnStop swapWatch;  // the swap file, for a stop while the job waits

 private:
  void ComputeGeometry();
  void InitCursor();
  bool ChooseFlat();
  bool OpenSwap();
  void HomeCursor();
  bool LoadFrame(uint16_t frame, uint8_t* buffer, uint16_t dirtyBit);
  void MarkWritten(uint16_t frame) { writtenFrames[frame >> 5] |= 1u << (frame & 31); }
  bool WriteBackResident();
  int NextReadFrame();
  bool ShortPageRows(int32_t& lastRow);

  uint16_t blockHandle = 0;  // pool handle of the image or frame pair
  uint32_t blockSize = 0;
};

extern Page* gPage;

// The page whose turned raster rows PutRaster holds, or null; the page whose
// one-dot HP-GL/2 columns FillHpglRect holds, or null.
extern Page* gTurnedRowsPage;
extern Page* gHeldColumnsPage;
inline void Page::FlushTurnedRows() {
  if (gTurnedRowsPage == this) DrawTurnedRows();
  if (gHeldColumnsPage == this) DrawHeldColumns();
}

// Fill kind of a shading percentage: 1..99 shading levels (kinds 3..9), 100
// and above black; 0 gives 0 (no fill).
int ShadingKind(uint16_t percent);

// PutRaster ORs rows into the page 64 bytes at a time where the processor
// has byte-masked vector loads and stores; off, eight bytes at a time, with
// the same result. Returns whether the processor has them (for tests that
// compare both).
bool UseWideRasterOr(bool on);
// Whether turned raster rows are turned eight bytes at a time (when the
// processor can); false turns the plain path on, for tests. Returns whether
// the vector path exists.
bool UseVectorTurnedRows(bool on);
// ORs count bytes of src into dst, as PutRaster ORs a row at a whole-byte
// column (by the same wide or plain path).
void OrRowBytes(uint8_t* dst, const uint8_t* src, int32_t count);
