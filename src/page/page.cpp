#include "page/page.h"

#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "platform/file.h"
#include "platform/memory.h"

alignas(8) uint8_t scratchBuffer[5120];
void (*gScratchGlyphInvalidate)() = nullptr;
Page* gPage = nullptr;

namespace {

// Logical and physical page lengths in rows per dpi/100, by paper code:
// Letter, Legal, A4, Executive.
constexpr uint16_t kLogicalLength[4] = {1084, 1386, 1156, 1035};
constexpr uint16_t kPhysicalLength[4] = {1100, 1400, 1170, 1050};

// What the survey of a flat image's pages found: the pages of memory that no
// one has touched since they were mapped hold zeros, so their rows are white
// without a look at them (which would bring each page in) and clearing the
// image leaves them alone. The image is surveyed when it is read out and
// when it is cleared, until a survey finds no such page (pages do not become
// untouched again) or the image has been cleared kSurveyedClears times: what
// a long job leaves untouched by then saves less on each page than its
// surveys cost. blank holds the read-out's stretches of such pages in order,
// from next on; from is where the next one starts. Held outside the Page,
// whose size shows in the pool's figures; one page at a time has it.
struct ImageSurvey {
  static constexpr size_t kStretches = 16;
  static constexpr uint32_t kSurveyedClears = 4;
  const Page* page = nullptr;
  bool pays = true;
  uint32_t clears = 0;
  platform::TouchedPages untouched;
  platform::TouchedPages::Stretch blank[kStretches] = {};
  size_t count = 0;
  size_t next = 0;
  const uint8_t* from = nullptr;

  void Drop() {
    page = nullptr;
    untouched.Forget();
    count = next = 0;
    from = nullptr;
  }
} gSurvey;

}  // namespace

Page::Page() {
  paperCode = 0;
  xDpi = yDpi = dirDpiX = dirDpiY = gDpi;
  ComputeGeometry();
  // The environments' right and bottom margins come from the geometry.
  InitCursor();

  PrintUnsigned("\nPage Image Wid=", pageWidth);
  PrintUnsigned(" Len=", pageRows);
  PrintUnsigned(" Siz=", pageBytes);

  swapHandle = -1;
  gPool.SetUser(PoolSlot::Page, this);
  if (!ChooseFlat()) {
    if (!OpenSwap()) return;
    {
      MovableScope movable;
      frameA = static_cast<uint8_t*>(AllocWithEviction(pairBytes, PoolSlot::Page));
    }
    if (frameA == nullptr) {
      PrintError("Allocating memory for Page swap frame buffer.");
      SetExitCode(60);
      return;
    }
    blockHandle = gPool.HandleOf(frameA);
    blockSize = pairBytes;
    frameB = frameA + frameBytes;
  }

  environment = &currentEnv;
  // The flat image comes zeroed from the pool; swap frames still need their
  // first frame set up.
  if (!IsFlat()) flags |= PG_DIRTY;
  NewPage(0);
}

Page::~Page() {
  ForgetTurnedRows();
  if (gSurvey.page == this) gSurvey.Drop();
  if (IsFlat()) {
    if (flatImage != nullptr) gPool.Free(flatImage, blockSize);
  } else {
    if (swapHandle > 0) {
      platform::Close(swapHandle);
      platform::Remove(swapPath);
      swapWatch.Forget();
    }
    if (frameA != nullptr) gPool.Free(frameA, blockSize);
  }
  swapHandle = -1;
  flatImage = frameA = frameB = nullptr;
  if (gPool.User(PoolSlot::Page) == this) gPool.SetUser(PoolSlot::Page, nullptr);
}

void Page::ComputeGeometry() {
  uint16_t d = static_cast<uint16_t>(xDpi / 100);
  pageWidth = static_cast<uint16_t>(840 * d);
  rowBytes = static_cast<uint16_t>(pageWidth / 8);
  pageRows = static_cast<uint16_t>(1386 * d);
  uint16_t fit = static_cast<uint16_t>(32767 / rowBytes);
  frameCount = static_cast<uint16_t>((pageRows + fit - 1) / fit);
  frameRows = static_cast<uint16_t>((pageRows + frameCount - 1) / frameCount);
  frameBytes = static_cast<uint16_t>(frameRows * rowBytes);
  pageBytes = static_cast<uint32_t>(frameCount) * frameBytes;
  pairBytes = static_cast<uint16_t>(2 * frameBytes);
  unitsPerDot = static_cast<uint16_t>(5 * (7200 / xDpi));
  underlineThickness = static_cast<uint16_t>(xDpi / 200 + 1);
  for (int i = 0; i < 4; ++i) {
    logicalLengths[i] = static_cast<uint16_t>(kLogicalLength[i] * d);
    physicalLengths[i] = static_cast<uint16_t>(kPhysicalLength[i] * d);
  }
}

uint16_t Page::LogicalLength() const {
  return logicalLengths[paperCode >= 0 && paperCode <= 3 ? paperCode : 0];
}

uint16_t Page::PhysicalLength() const {
  if (paperCode < 0 || paperCode > 3) return LogicalLength();
  return physicalLengths[paperCode];
}

bool Page::ChooseFlat() {
  if (gSettings.Has0(Settings::ramDisk)) return false;
  if (gPool.HasHoles()) gPool.Defragment();
  if ((gPool.freeBytes >> 10) < ((pageBytes + 1023) >> 10) + 8) return false;
  {
    MovableScope movable;
    flatImage = static_cast<uint8_t*>(gPool.Alloc(pageBytes));
  }
  if (flatImage == nullptr) return false;
  blockHandle = gPool.HandleOf(flatImage);
  blockSize = pageBytes;
  frameA = flatImage;
  flags |= PG_FLAT;
  swapHandle = 0;
  PrintUnsigned("\nUsing ", pageBytes);
  PrintPair("", " bytes of flat memory for Page Image.");
  return true;
}

bool Page::Rebase() {
  if (blockHandle == 0 || frameA == nullptr) return true;
  uint8_t* base = static_cast<uint8_t*>(gPool.BlockOf(blockHandle));
  if (base == nullptr || base == frameA) return true;
  if (readPtr != nullptr) readPtr = base + (readPtr - frameA);
  // The image was copied: its new pages are all touched.
  if (gSurvey.page == this) gSurvey.Drop();
  frameA = base;
  if (IsFlat()) {
    flatImage = base;
  } else {
    frameB = base + frameBytes;
  }
  return true;
}

void Page::Clear() {
  FlushTurnedRows();
  flags &= static_cast<uint16_t>(~PG_STALE);
  if (flatImage == nullptr) return;
  // Memory no one has touched holds zeros and stays out of memory.
  SurveyImage();
  gSurvey.untouched.ZeroTouched(flatImage, pageBytes);
  gSurvey.untouched.Forget();
  if (++gSurvey.clears >= ImageSurvey::kSurveyedClears) gSurvey.pays = false;
}

void Page::SurveyImage() {
  ImageSurvey& s = gSurvey;
  if (s.page != this) {
    s.Drop();
    s.page = this;
    s.pays = true;
    s.clears = 0;
  }
  if (s.pays && !s.untouched.Survey(flatImage, pageBytes)) s.pays = false;
}

uint8_t* Page::RowAddress() { return RowAddressAt(RoundDiv(X, unitsPerDot), RoundDiv(Y, unitsPerDot)); }

uint8_t* Page::RowAddressAt(int32_t c, int32_t r) {
  FlushTurnedRows();
  if (IsFlat()) {
    if (flags & PG_STALE) Clear();
    flags |= PG_DIRTY;
    return flatImage + static_cast<uint32_t>(r) * rowBytes + static_cast<uint32_t>(c) / 8;
  }
  uint16_t f = static_cast<uint16_t>(r / frameRows);
  if (f != currentFrame && f != currentFrame + 1 && !SwapFrame(f)) return nullptr;
  uint32_t local = static_cast<uint32_t>(r - currentFrame * frameRows);
  flags |= PG_DIRTY | (local < frameRows ? PG_DIRTY_A : PG_DIRTY_B);
  return frameA + local * rowBytes + static_cast<uint32_t>(c) / 8;
}

// Loads frame n into a resident buffer: from the swap file when it was
// written, else white. The buffer is then clean.
bool Page::LoadFrame(uint16_t frame, uint8_t* buffer, uint16_t dirtyBit) {
  if (frame < frameCount && FrameWritten(frame)) {
    if (!ReadFrame(frame, buffer)) return false;
  } else {
    std::memset(buffer, 0, frameBytes);
  }
  flags &= static_cast<uint16_t>(~dirtyBit);
  return true;
}

bool Page::SwapFrame(uint16_t f) {
  if (IsFlat()) {
    PrintError("SwapFrame() called during FLAT memory model.");
    SetExitCode(60);
    return true;
  }
  uint16_t b = currentFrame;
  if (f == b + 2) {
    // One step down: frame b + 1 moves up from frameB without a disk trip
    // when it holds unsaved changes.
    if ((flags & PG_DIRTY_A) && !WriteFrame(b, frameA)) return false;
    if (flags & PG_DIRTY_B) {
      std::memcpy(frameA, frameB, frameBytes);
      flags |= PG_DIRTY_A;
    } else if (!LoadFrame(static_cast<uint16_t>(f - 1), frameA, PG_DIRTY_A)) {
      return false;
    }
    if (!LoadFrame(f, frameB, PG_DIRTY_B)) return false;
    currentFrame = static_cast<uint16_t>(f - 1);
    return true;
  }
  if (b == f + 1) {
    // One step up: frame b moves down into frameB.
    if ((flags & PG_DIRTY_B) && !WriteFrame(static_cast<uint16_t>(b + 1), frameB)) return false;
    if (flags & PG_DIRTY_A) {
      std::memcpy(frameB, frameA, frameBytes);
      flags |= PG_DIRTY_B;
    } else if (!LoadFrame(static_cast<uint16_t>(f + 1), frameB, PG_DIRTY_B)) {
      return false;
    }
    if (!LoadFrame(f, frameA, PG_DIRTY_A)) return false;
    currentFrame = f;
    return true;
  }
  if (!WriteBackResident()) return false;
  // The pair ends at the last frame when the last frame is asked for.
  uint16_t s = (f + 1 == frameCount && f > 0) ? static_cast<uint16_t>(f - 1) : f;
  if (!LoadFrame(s, frameA, PG_DIRTY_A)) return false;
  if (!LoadFrame(static_cast<uint16_t>(s + 1), frameB, PG_DIRTY_B)) return false;
  currentFrame = s;
  return true;
}

// Saves the resident frames that hold unsaved changes and marks them clean.
bool Page::WriteBackResident() {
  if (flags & PG_DIRTY_A) {
    if (!WriteFrame(currentFrame, frameA)) return false;
    flags &= static_cast<uint16_t>(~PG_DIRTY_A);
  }
  if (flags & PG_DIRTY_B) {
    if (!WriteFrame(static_cast<uint16_t>(currentFrame + 1), frameB)) return false;
    flags &= static_cast<uint16_t>(~PG_DIRTY_B);
  }
  return true;
}

void Page::NewPage(int last) {
  FlushTurnedRows();
  if (last != 0) {
    flags &= static_cast<uint16_t>(~PG_DIRTY);
    return;
  }
  if (flags & PG_DIRTY) {
    readBytesLeft = 0;
    readPtr = nullptr;
    rowsLeft = 0;
    flags &= static_cast<uint16_t>(~(PG_DIRTY | PG_DIRTY_A | PG_DIRTY_B));
    std::memset(writtenFrames, 0, sizeof writtenFrames);
    currentFrame = 0;
    if (IsFlat()) {
      // The image is cleared when the next page first marks or reads it: a
      // job's last page then costs no clearing at all.
      flags |= PG_STALE;
    } else if (frameA != nullptr) {
      // A far jump: nothing written and nothing dirty, so both buffers are
      // zero-filled and frame 0 becomes current.
      currentFrame = frameCount;
      SwapFrame(0);
    }
  }
  HomeCursor();
}

int Page::StartReadOut() {
  FlushTurnedRows();
  if ((flags & PG_UNDERLINE) && !FlushUnderline()) return 0;
  if ((gSettings.Has0(Settings::defaultPcxPage) || (flags & PG_PCX_PAGE)) &&
      gSettings.pcxPageFile[0] != '\0' && !OverlayPcx(gSettings.pcxPageFile, 'Z')) {
    return 0;
  }

  FlushTurnedRows();  // the overlay's rows too
  if (IsFlat()) {
    if (flags & PG_STALE) Clear();
    readPtr = flatImage;
    currentFrame = 0;
    SurveyImage();
    ImageSurvey& s = gSurvey;
    s.count = s.untouched.Known() ? s.untouched.UntouchedStretches(s.blank, ImageSurvey::kStretches) : 0;
    s.untouched.Forget();
    s.next = 0;
    s.from = s.count != 0 ? s.blank[0].from : nullptr;
  } else {
    if (gSurvey.page == this) gSurvey.Drop();
    readPtr = frameA;
  }
  readBytesLeft = pairBytes;

  int32_t rows = LogicalLength();
  if (gSettings.Has0(Settings::shortPages)) {
    int32_t v = gSettings.shortPageRows;
    if (v >= 0) {
      int32_t lastRow = 0;
      if (!ShortPageRows(lastRow)) return 0;
      rows = lastRow + 1 + v;
    } else {
      rows = PhysicalLength() + v;
    }
    if (rows > pageRows) rows = pageRows;
    // A page always delivers at least one row, however far -s trims it.
    if (rows < 1) rows = 1;
  }
  if (gSettings.Has0(Settings::faxStandard)) rows >>= 1;
  rowsLeft = static_cast<uint16_t>(rows);

  if (!IsFlat()) {
    if (currentFrame != 0) {
      if (!SwapFrame(0)) return 0;
      readPtr = frameA;
    }
    bool blank = !FrameWritten(0) && !FrameWritten(1) && (flags & (PG_DIRTY_A | PG_DIRTY_B)) == 0;
    SetFlag(PG_BLANK, blank);
  }

  if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
  std::memset(scratchBuffer, 0, sizeof scratchBuffer);
  return 1;
}

namespace {

// Index of the last non-zero byte in [data, data + size), or -1.
int64_t LastNonZero(const uint8_t* data, uint32_t size) {
  uint32_t i = size;
  // Whole 8-byte words first while aligned runs allow it.
  while (i > 0 && (i & 7) != 0) {
    if (data[i - 1] != 0) return i - 1;
    --i;
  }
  while (i >= 8) {
    uint64_t word;
    std::memcpy(&word, data + i - 8, 8);
    if (word != 0) break;
    i -= 8;
  }
  while (i > 0) {
    if (data[i - 1] != 0) return i - 1;
    --i;
  }
  return -1;
}

// True when [data, data + size) holds a non-zero byte. Most rows of a text
// page are white to the end, so the row is ORed 64 bytes at a time, in
// 16-byte vectors, and tested once per block.
bool AnyNonZero(const uint8_t* data, uint32_t size) {
  typedef uint64_t Vector __attribute__((vector_size(16)));
  uint32_t i = 0;
  for (; i + 64 <= size; i += 64) {
    Vector v[4];
    std::memcpy(v, data + i, 64);
    const Vector any = (v[0] | v[1]) | (v[2] | v[3]);
    if ((any[0] | any[1]) != 0) return true;
  }
  uint64_t acc = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    acc |= w;
  }
  for (; i < size; ++i) acc |= data[i];
  return acc != 0;
}

}  // namespace

// The row index of the last black pixel on the page (0 when the page is
// white). The swap model starts from the highest written or dirty frame and
// works down, so most of the file is never read.
bool Page::ShortPageRows(int32_t& lastRow) {
  lastRow = 0;
  if (IsFlat()) {
    int64_t at = LastNonZero(flatImage, pageBytes);
    if (at >= 0) lastRow = static_cast<int32_t>(at / rowBytes);
    return true;
  }
  for (int32_t f = frameCount - 1; f >= 0; --f) {
    bool resident = f == currentFrame || f == currentFrame + 1;
    if (!resident) {
      if (!FrameWritten(static_cast<uint16_t>(f))) continue;
      if (!SwapFrame(static_cast<uint16_t>(f))) return false;
    }
    const uint8_t* buffer = f == currentFrame ? frameA : frameB;
    int64_t at = LastNonZero(buffer, frameBytes);
    if (at >= 0) {
      lastRow = f * frameRows + static_cast<int32_t>(at / rowBytes);
      return true;
    }
  }
  return true;
}

int Page::NextReadFrame() {
  if (IsFlat()) {
    ++currentFrame;
    if (currentFrame >= frameCount) return 0;
    readBytesLeft = pairBytes;
    return 1;
  }
  // The pair being left may hold the page's only copy of its frames: save
  // it so that a later read-out (another copy) finds them.
  if (!WriteBackResident()) return 0;
  if (currentFrame + 2 >= frameCount) return 0;
  currentFrame = static_cast<uint16_t>(currentFrame + 2);
  uint16_t next = static_cast<uint16_t>(currentFrame + 1);
  if (!FrameWritten(currentFrame) && (next >= frameCount || !FrameWritten(next))) {
    // Keep the buffers true to the frames they now stand for: white.
    if (!(flags & PG_BLANK)) std::memset(frameA, 0, pairBytes);
    flags |= PG_BLANK;
  } else {
    flags &= static_cast<uint16_t>(~PG_BLANK);
    if (!LoadFrame(currentFrame, frameA, PG_DIRTY_A)) return 0;
    if (!LoadFrame(next, frameB, PG_DIRTY_B)) return 0;
  }
  readPtr = frameA;
  readBytesLeft = pairBytes;
  return 1;
}

int Page::NextRow(const uint8_t*& row, uint16_t& length) {
  if (rowsLeft == 0) {
    readBytesLeft = 0;
    readPtr = nullptr;
    return 2;
  }
  --rowsLeft;
  if (readBytesLeft == 0) {
    int result = NextReadFrame();
    if (result != 1) return result;
  }
  uint8_t* current = readPtr;
  if (flags & PG_BLANK) {
    row = scratchBuffer;
    length = 0;
  } else {
    row = current;
    length = rowBytes;
  }
  readPtr += rowBytes;
  readBytesLeft = static_cast<uint16_t>(readBytesLeft - rowBytes);

  bool standard = gSettings.Has0(Settings::faxStandard);
  // A row on pages no one touched is white (standard resolution ORs in the
  // row below it too).
  ImageSurvey& s = gSurvey;
  if (s.from != nullptr && current >= s.from && s.page == this) {
    const uint8_t* end = current + (standard ? 2u * rowBytes : rowBytes);
    while (s.next < s.count && current >= s.blank[s.next].to) ++s.next;
    if (s.next == s.count) {
      s.from = nullptr;
    } else {
      s.from = s.blank[s.next].from;
      if (current >= s.from && end <= s.blank[s.next].to) length = 0;
    }
  }
  if (length != 0) {
    if (standard && gSettings.Has0(Settings::faxStandardOr)) {
      OrRowBytes(current, current + rowBytes, rowBytes);
    }
    if (!AnyNonZero(current, rowBytes)) length = 0;
  }
  if (standard) {
    readPtr += rowBytes;
    readBytesLeft = static_cast<uint16_t>(readBytesLeft - rowBytes);
  }
  return 1;
}
