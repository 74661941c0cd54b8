// Raster graphics: ESC *r (start, end, presentation, source size), ESC *t#R
// (resolution) and ESC *b (compression, rows, Y offset).
//
// Rows are decoded into the raw area of the raster buffer (the shared scratch
// buffer), which is also the seed row of delta-row compression; each row is
// trimmed of trailing white, scaled from the raster resolution to the page
// into the kept row at the buffer's end, and ORed into the page at the cursor.
#include "pcl/raster.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include <immintrin.h>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "page/bitmap.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"
#include "platform/cpu.h"

namespace {

constexpr uint32_t kBufferSize = sizeof scratchBuffer;

// The raster buffer: raw area first, kept row at the end. The lengths bound
// the bytes that may be non-zero, so that clearing and trimming never walk
// the whole buffer.
struct RasterBuffer {
  uint32_t keptSize = 0;    // 14 inches at the page resolution
  uint32_t rawSize = 0;     // the rest
  uint32_t rawLength = 0;   // raw bytes that may be non-zero
  uint32_t keptLength = 0;  // kept row up to its last non-zero byte
  uint8_t* Raw() const { return scratchBuffer; }
  uint8_t* Kept() const { return scratchBuffer + rawSize; }
};
RasterBuffer buf;

// Where a raster row lands: the page row, the column and the horizontal
// scaling that maps its pixels onto the page.
struct RowPlace {
  int32_t leftNum = 0;
  uint16_t leftDen = 0;
  int32_t registrationX = 0;
  int32_t pageRow = 0;
  int32_t ratio = 0;
  int32_t phase = 0;
  int32_t width = 0;
  bool operator==(const RowPlace&) const = default;
};

// A raster finer than the page puts several rows on one page row, where they
// are ORed. Scaling maps each source pixel to a fixed output pixel whatever
// the colours, so scaling the OR of those rows once draws the same pixels as
// scaling each: consecutive rows for one page row are ORed here (`source`)
// and drawn together when the next row goes elsewhere or raster ends.
struct PendingRows {
  bool valid = false;
  RowPlace place;
  int32_t y = 0;  // the cursor row of the first of them, in page units
  // Cursor rows plus the vertical registration, in page units, that round
  // to place.pageRow (an empty range when not worked out), so that the rows
  // that follow need no division to be placed.
  int64_t rowLo = 0;
  int64_t rowHi = 0;
  int32_t rowUnit = 0;  // the units per dot they were worked out for
  // Whether a registered cursor row in units u rounds to place.pageRow, or
  // (next) to the page row below it, by the range worked out.
  bool Holds(int64_t registered, int32_t u) const {
    return rowUnit == u && registered >= rowLo && registered < rowHi;
  }
  bool HoldsNext(int64_t registered, int32_t u) const {
    return rowUnit == u && rowHi != 0 && registered >= rowHi && registered - rowHi < u;
  }
  uint32_t length = 0;  // source bytes that hold the rows; the rest is undefined
  alignas(8) uint8_t source[kBufferSize];
  alignas(8) uint8_t scaled[kBufferSize / 2];
};
PendingRows pending;

// The kept row is left white while rows are pending; the raw row and how it
// was scaled are noted so that a repeated row (adaptive compression) can
// scale it when needed.
struct KeptSource {
  bool deferred = false;
  uint32_t bits = 0;
  int32_t ratio = 48;
  int16_t phase = 0;
};
KeptSource keptSource;

bool FlushPendingRows();

// Whether the processor has byte-masked vector loads and stores, used for
// delta-row commands.
bool gMaskedDeltaStores = platform::Cpu().Avx512Bytes() && platform::Cpu().avx512vl;
const bool gMaskedDeltaStoresAvailable = gMaskedDeltaStores;

void SizeBuffer() {
  buf.keptSize = 14u * gDpi / 8u;
  if (buf.keptSize > kBufferSize / 2) buf.keptSize = kBufferSize / 2;
  buf.rawSize = kBufferSize - buf.keptSize;
}

void ClearRaw() {
  std::memset(buf.Raw(), 0, std::min(buf.rawLength, buf.rawSize));
  buf.rawLength = 0;
}

void ClearBuffer() {
  FlushPendingRows();
  keptSource.deferred = false;
  SizeBuffer();
  ClearRaw();
  std::memset(buf.Kept(), 0, buf.keptSize);
  buf.keptLength = 0;
}

bool Rotates(const Reader& r) { return (r.flags & PM_RASTER_ROTATES) != 0; }
bool SourceOpaque(const Reader& r) { return (r.flags & PM_SOURCE_OPAQUE) != 0; }
bool SkipMode() { return gSettings.Has2(Settings::rasterSkip); }

uint32_t RasterResolution() { return 600u / (gPcl.rasterStep == 0 ? 1u : gPcl.rasterStep); }

// value raster rows (or pixels) in page dots: a raster pixel is rasterStep
// 600ths of an inch whatever the unit of measure.
Fraction RasterLength(int32_t value) {
  int64_t num = static_cast<int64_t>(value) * gPcl.rasterStep * gDpi * gUnitsPerDot / 600;
  return Fraction{static_cast<int32_t>(std::clamp<int64_t>(num, INT32_MIN / 2, INT32_MAX / 2)), gUnitsPerDot};
}

int32_t RasterDots(int32_t value) {
  int64_t dots = static_cast<int64_t>(value) * gPcl.rasterStep * gDpi / 600;
  return static_cast<int32_t>(std::clamp<int64_t>(dots, -32767, 32767));
}

void StartRaster(Reader& r) {
  r.flags |= PM_RASTER;
  FirstLinePlacement();
  Page& page = *gPage;
  if (Round(gPcl.rasterLeft) == 0) {
    gPcl.rasterLeft = Fraction{static_cast<int32_t>(page.GetMargin(1)) * page.unitsPerDot, page.unitsPerDot};
  }
  if (!Rotates(r)) {
    if (gPcl.effectiveOrientation == 1) page.SetDirection(0);
    if (gPcl.effectiveOrientation == 3) page.SetDirection(2);
  }
  if (SourceOpaque(r) && gPcl.rasterWidth > 0 && gPcl.rasterHeight > 0) {
    page.FillRect(RasterDots(gPcl.rasterWidth), RasterDots(gPcl.rasterHeight),
                  Page::FILL_WHITE);
  }
  // A downloaded character kept in the shared buffer is about to be lost.
  if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();
  // Whatever else used the buffer (a character, a macro being recorded, an
  // overlay) is cleared: all of it, also before the first raster graphic of
  // the run, when the areas have not been sized yet.
  SizeBuffer();
  buf.rawLength = buf.rawSize;
  ClearBuffer();
  gPcl.lastRasterRow = 0;
}

void EndRaster(Reader& r) {
  FlushPendingRows();
  // Turned rows the page holds are drawn too: where the raster graphic
  // ends, everything it marked is on the page.
  gPage->FlushTurnedRows();
  Page& page = *gPage;
  if (SourceOpaque(r) && gPcl.rasterHeight > 0) page.Position(5, RasterLength(gPcl.rasterHeight));
  gPcl.rasterWidth = -1;
  gPcl.rasterHeight = -1;
  if (gPcl.effectiveOrientation != 0 && !Rotates(r)) page.SetDirection(gPcl.effectiveOrientation);
  r.flags &= static_cast<uint16_t>(~PM_RASTER);
}

// Places the kept row (n bytes) once or several times at the cursor and moves
// down by one raster row in page rows. false stops parsing.
bool DrawRasterRow(uint32_t n) {
  if (gPcl.rasterHeight == 0) return true;
  Page& page = *gPage;
  // How often a row is placed and how far apart, for the raster step, the
  // page resolution and the cursor units; kept while those stay the same.
  static struct {
    bool known = false;
    uint8_t rasterStep = 0;
    uint16_t dpi = 0;
    int32_t unitsPerDot = 0;
    uint32_t k = 1;
    Fraction step{0, 1};
  } vertical;
  if (!vertical.known || vertical.rasterStep != gPcl.rasterStep || vertical.dpi != gDpi ||
      vertical.unitsPerDot != page.unitsPerDot) {
    const uint32_t b = gDpi * 48u / RasterResolution();
    vertical.known = true;
    vertical.rasterStep = gPcl.rasterStep;
    vertical.dpi = gDpi;
    vertical.unitsPerDot = page.unitsPerDot;
    vertical.k = (b + 47) / 48;
    vertical.step = Fraction{static_cast<int32_t>(b * page.unitsPerDot / (48 * vertical.k)), page.unitsPerDot};
  }
  const uint32_t k = vertical.k;
  const Fraction step = vertical.step;
  uint8_t* row = buf.Kept();
  n = std::min(n, buf.keptSize);
  bool mirrored = n > 0 && page.MirrorRow(row, static_cast<uint16_t>(n));
  bool ok = true;
  const int32_t u = page.unitsPerDot;
  // On an upright page a left edge in cursor units is the cursor column.
  const bool upright = page.Direction() == 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (upright && gPcl.rasterLeft.den == u)
      page.X = gPcl.rasterLeft.num;
    else
      page.SetXFraction(gPcl.rasterLeft);
    if (n > 0) {
      bool draw = true;
      if (SkipMode()) {
        int32_t y = page.GetY();
        draw = y != gPcl.lastRasterRow;
        gPcl.lastRasterRow = static_cast<int16_t>(y);
      }
      if (draw && !page.PutRaster(row, static_cast<uint16_t>(n)) && GetExitCode() != 0) {
        ok = false;
        break;
      }
    }
    // Down one step. On an upright page with the cursor inside the logical
    // page and no underline running, that is all a vertical move does.
    if (upright && (page.flags & Page::PG_UNDERLINE) == 0 && step.den == u && step.num >= 0 &&
        page.Y >= 0 && page.X >= page.dirDpiX / 5 * u) {
      page.Y += step.num;
    } else {
      page.Position(5, step);
    }
  }
  if (mirrored) page.MirrorRow(row, static_cast<uint16_t>(n));
  if (gPcl.rasterHeight > 0) --gPcl.rasterHeight;
  return ok;
}

// Scales the first bits pixels of src from the raster resolution into dst
// (capacity bytes, white on entry); returns the length up to the last
// non-zero byte.
uint32_t ScaleSourceRow(const uint8_t* src, uint32_t bits, int32_t ratio, int16_t phase, uint8_t* dst,
                        uint32_t capacity) {
  if (ratio != 48) {
    Bitmap bm(Bitmap::kRasterRows);
    bm.hRatio = ratio;
    bm.skipMode = SkipMode() ? 1 : 0;
    bm.hPhase = phase;
    return bm.ScaleRow(src, bits, dst, capacity);
  }
  uint32_t n = std::min((bits + 7) / 8, capacity);
  std::memcpy(dst, src, n);
  if (bits % 8 != 0 && n == (bits + 7) / 8) dst[n - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
  return UsedBytes(dst, n);
}

// Draws the pending rows at their place; the cursor is the same afterwards.
// false stops parsing.
bool FlushPendingRows() {
  if (!pending.valid) return true;
  pending.valid = false;
  const RowPlace& place = pending.place;
  uint32_t bits = 8 * pending.length;
  if (place.width >= 0 && static_cast<uint32_t>(place.width) < bits) bits = static_cast<uint32_t>(place.width);
  const uint32_t capacity = std::min<uint32_t>(buf.keptSize, sizeof pending.scaled);
  const uint32_t n = ScaleSourceRow(pending.source, bits, place.ratio, static_cast<int16_t>(place.phase),
                                    pending.scaled, capacity);
  pending.length = 0;
  bool ok = true;
  if (n > 0) {
    Page& page = *gPage;
    const int32_t x = page.X;
    const int32_t y = page.Y;
    page.SetXFraction(Fraction{place.leftNum, place.leftDen});
    page.Y = pending.y;
    if (page.Direction() == 0 && page.stackDepth < Page::kStackSize) {
      // The cursor rounded to dots as PutRaster rounds it: the column once
      // per left edge, the row from the range worked out for the place.
      const int32_t u = page.unitsPerDot;
      const int32_t across = page.X + page.registrationX * u;
      static struct {
        bool known = false;
        int32_t across = 0;
        int32_t unit = 0;
        int32_t x0 = 0;
      } column;
      if (!column.known || column.across != across || column.unit != u) column = {true, across, u, RoundDiv(across, u)};
      const int32_t down = page.Y + page.registrationY * u;
      const int32_t y0 = pending.Holds(down, u) ? place.pageRow : RoundDiv(down, u);
      if (!page.PutRasterUpright(pending.scaled, static_cast<uint16_t>(n), column.x0, y0) && GetExitCode() != 0)
        ok = false;
    } else if (!page.PutRaster(pending.scaled, static_cast<uint16_t>(n)) && GetExitCode() != 0) {
      ok = false;
    }
    page.X = x;
    page.Y = y;
  }
  std::memset(pending.scaled, 0, n);
  return ok;
}

// Scales the raw row into the kept row when it was left white for pending
// rows.
void CompleteKeptRow() {
  if (!keptSource.deferred) return;
  keptSource.deferred = false;
  std::memset(buf.Kept(), 0, buf.keptLength);
  buf.keptLength = ScaleSourceRow(buf.Raw(), keptSource.bits, keptSource.ratio, keptSource.phase, buf.Kept(),
                                  buf.keptSize);
}

// Trims, clips and scales the raw row into the kept row, then draws it.
bool TransferRow() {
  const uint8_t* raw = buf.Raw();
  uint32_t n = std::min(buf.rawLength, buf.rawSize);
  n = UsedBytes(raw, n);
  buf.rawLength = n;
  uint8_t* kept = buf.Kept();
  std::memset(kept, 0, buf.keptLength);
  buf.keptLength = 0;
  keptSource.deferred = false;
  if (n == 0) return DrawRasterRow(0);

  uint32_t bits = 8 * n;
  if (gPcl.rasterWidth >= 0 && static_cast<uint32_t>(gPcl.rasterWidth) < bits) {
    bits = static_cast<uint32_t>(gPcl.rasterWidth);
    n = (bits + 7) / 8;
  }
  // The horizontal scaling and its phase at the cursor column; rows of one
  // raster graphic mostly start at one column, so the last result is kept.
  static struct {
    bool known = false;
    uint8_t rasterStep = 0;
    uint16_t dpi = 0;
    Fraction x{0, 0};
    int32_t ratio = 48;
    int16_t phase = 0;
  } horizontal;
  const Fraction x = gPage->GetXFraction();
  if (!horizontal.known || horizontal.rasterStep != gPcl.rasterStep || horizontal.dpi != gDpi ||
      horizontal.x.num != x.num || horizontal.x.den != x.den) {
    horizontal.known = true;
    horizontal.rasterStep = gPcl.rasterStep;
    horizontal.dpi = gDpi;
    horizontal.x = x;
    horizontal.ratio = ScaleRatio(static_cast<uint16_t>(RasterResolution()), gDpi);
    horizontal.phase = 0;
    if (horizontal.ratio != 48) {
      // The cursor column in raster pixels.
      int64_t num = static_cast<int64_t>(x.num) * 600;
      int64_t den = static_cast<int64_t>(x.den == 0 ? 1 : x.den) * gDpi * gPcl.rasterStep;
      int64_t c = den == 0 ? 0 : (2 * num + (num >= 0 ? den : -den)) / (2 * den);
      horizontal.phase = static_cast<int16_t>(std::clamp<int64_t>(c + 1, -32767, 32767));
    }
  }
  const int32_t ratio = horizontal.ratio;
  const int16_t phase = horizontal.phase;

  // A row drawn once at one page row, unmirrored, joins the pending rows.
  // A full cursor stack draws nothing but warns on every row: such rows go
  // straight to PutRaster.
  Page& page = *gPage;
  if (ratio <= 48 && page.Direction() == 0 && !SkipMode() && gPcl.rasterHeight != 0 &&
      page.stackDepth < Page::kStackSize) {
    const int32_t u = page.unitsPerDot;
    const int32_t registered = page.Y + page.registrationY * u;
    // Rows move down the page one page row after another: the pending
    // rows' range, or the one that follows it, places a row without a
    // division.
    int32_t pageRow;
    if (pending.valid && pending.Holds(registered, u))
      pageRow = pending.place.pageRow;
    else if (pending.valid && pending.HoldsNext(registered, u))
      pageRow = pending.place.pageRow + 1;
    else
      pageRow = RoundDiv(registered, u);
    RowPlace place{gPcl.rasterLeft.num, gPcl.rasterLeft.den, page.registrationX, pageRow, ratio, phase,
                   gPcl.rasterWidth};
    if (pending.valid && !(pending.place == place) && !FlushPendingRows()) return false;
    if (!pending.valid) {
      pending.valid = true;
      pending.place = place;
      pending.y = page.Y;
      // Row R >= 1 takes the values from (R - 1) * u + u / 2 up to R * u + u / 2.
      const int64_t r = place.pageRow;
      pending.rowLo = pending.rowHi = 0;
      pending.rowUnit = u;
      if (u > 1 && r >= 1) {
        pending.rowLo = (r - 1) * u + u / 2;
        pending.rowHi = r * u + u / 2;
      }
    }
    uint8_t* source = pending.source;
    // The source is undefined past its length: bytes there are copied.
    const uint32_t both = std::min(pending.length, n);
    if (n > both) std::memcpy(source + both, raw + both, n - both);
    pending.length = std::max(pending.length, n);
    OrRowBytes(source, raw, static_cast<int32_t>(both));
    keptSource = KeptSource{true, bits, ratio, phase};
    return DrawRasterRow(0);
  }
  if (!FlushPendingRows()) return false;
  buf.keptLength = ScaleSourceRow(raw, bits, ratio, phase, kept, buf.keptSize);
  return DrawRasterRow(buf.keptLength);
}

// --- Decoders: each reads exactly count data bytes; 1 done, 2 input ended ---

int DecodeUnencoded(Reader& r, uint32_t count) {
  ClearRaw();
  uint32_t take = std::min(count, buf.rawSize);
  if (!r.Read(buf.Raw(), take)) return 2;
  buf.rawLength = take;
  return r.Skip(count - take) ? 1 : 2;
}

int DecodeRunLength(Reader& r, uint32_t count) {
  ClearRaw();
  uint8_t* raw = buf.Raw();
  uint32_t pos = 0;
  for (; count >= 2; count -= 2) {
    uint8_t repeat, value;
    if (!r.GetByte(repeat) || !r.GetByte(value)) return 2;
    uint32_t end = std::min<uint32_t>(pos + repeat + 1u, buf.rawSize);
    if (value != 0) std::memset(raw + pos, value, end - pos);
    pos = end;
  }
  buf.rawLength = pos;
  return count == 1 && !r.SkipByte() ? 2 : 1;
}

int DecodePackBits(Reader& r, uint32_t count) {
  ClearRaw();
  uint8_t* raw = buf.Raw();
  uint32_t pos = 0;
  while (count > 0) {
    uint8_t c;
    if (!r.GetByte(c)) return 2;
    --count;
    if (c < 128) {
      uint32_t literal = std::min<uint32_t>(c + 1u, count);
      uint32_t keep = std::min(literal, buf.rawSize - pos);
      if (!r.Read(raw + pos, keep) || !r.Skip(literal - keep)) return 2;
      pos += keep;
      count -= literal;
    } else if (c > 128) {
      if (count == 0) break;
      uint8_t value;
      if (!r.GetByte(value)) return 2;
      --count;
      uint32_t end = std::min<uint32_t>(pos + 257u - c, buf.rawSize);
      std::memset(raw + pos, value, end - pos);
      pos = end;
    }
  }
  buf.rawLength = pos;
  return 1;
}

// The offset of a delta-row command whose byte was read from before p: its
// five low bits, and when they are 31 the extended offset bytes that follow
// (up to stop), each added, until one below 255.
inline uint32_t CommandOffset(uint32_t command, const uint8_t*& p, const uint8_t* stop) {
  uint32_t offset = command & 0x1F;
  if (offset == 31) {
    uint8_t more = 255;
    while (more == 255 && p < stop) {
      more = *p++;
      offset += more;
    }
  }
  return offset;
}

// A buffered delta row (count bytes at p) as DecodeBufferedDeltaRow below
// decodes it, written with byte-masked stores: the seed row is never read, so
// a command that lands within eight bytes of the one before does not wait for
// that store to reach memory. Plain commands, the last one's data cut short
// by the end of the row too, go round the tight loop; an extended offset and
// positions near the end of the raw area (size bytes) take the general step.
// The masks keep loads within the row and stores within the raw area.
// Returns the position after the last command.
[[gnu::target("avx512f,avx512bw,avx512vl")]] uint32_t MaskedDeltaRow(const uint8_t* p, uint32_t count,
                                                                   uint8_t* raw, uint32_t size) {
  const uint8_t* const stop = p + count;
  const uint32_t fastLimit = size - 8;  // eight bytes written at or below stay in the raw area
  uint32_t at = 0;
  for (;;) {
    while (p < stop) {
      const uint32_t command = *p;
      const uint32_t offset = command & 0x1F;
      if (offset == 31 || at + offset > fastLimit) break;
      at += offset;
      const uint32_t replace = (command >> 5) + 1;
      // Data cut short by the end of the row: what there is of it is read
      // and stored, and the position is put right after the loop.
      const uint32_t there = std::min(replace, static_cast<uint32_t>(stop - p) - 1);
      const __mmask16 mask = static_cast<__mmask16>((1u << there) - 1);
      _mm_mask_storeu_epi8(raw + at, mask, _mm_maskz_loadu_epi8(mask, p + 1));
      // The next command lies past this one's byte and data. Each command's
      // place depends on the byte before, which makes this the loop's
      // critical path: the two bytes every command has are added to p beside
      // the load, so that only a shift and an add follow it. (The empty asm
      // keeps the compiler from folding the 2 back into the add after the
      // shift.)
      const uint8_t* past = p + 2;
      asm("" : "+r"(past));
      p = past + (command >> 5);
      at += replace;
    }
    if (p >= stop) break;
    const uint32_t command = *p++;
    at += CommandOffset(command, p, stop);
    const uint32_t replace = std::min((command >> 5) + 1, static_cast<uint32_t>(stop - p));
    // The replaced bytes that fall in the raw area.
    const uint32_t kept = at >= size ? 0 : std::min(replace, size - at);
    if (kept > 0) {
      const __mmask16 mask = static_cast<__mmask16>((1u << kept) - 1);
      _mm_mask_storeu_epi8(raw + at, mask, _mm_maskz_loadu_epi8(mask, p));
    }
    p += replace;
    at += replace;
  }
  // The last command's data ran past the row by as much as p did.
  return at - static_cast<uint32_t>(p - stop);
}

// A delta row whose count bytes are all in the input buffer at p, which is
// readable up to end: the same commands as below, read straight from the
// buffer into the seed row without a buffer check per byte.
void DecodeBufferedDeltaRow(const uint8_t* p, uint32_t count, const uint8_t* end) {
  static_assert(std::endian::native == std::endian::little, "the word blend takes byte 0 as the low byte");
  // The seed bytes a command of 1..8 replaced bytes keeps in its word, by
  // the top three bits of the command byte.
  static constexpr uint64_t kKeep[8] = {~0ull << 8,  ~0ull << 16, ~0ull << 24, ~0ull << 32,
                                        ~0ull << 40, ~0ull << 48, ~0ull << 56, 0};
  uint8_t* const raw = buf.Raw();
  const uint32_t size = buf.rawSize;
  const uint8_t* const stop = p + count;  // the end of this row's data
  // Commands read before fastStop have at least eight bytes after them within
  // the row, so their data cannot be cut short and a whole word may be read.
  const uint8_t* const fastStop = count > 8 ? stop - 8 : p;
  const uint32_t fastLimit = size - 8;  // a word written at or below stays in the raw area
  uint32_t pos = 0;
  if (gMaskedDeltaStores) {
    pos = MaskedDeltaRow(p, count, raw, size);
    p = stop;
  }
  while (p < stop) {
    while (p < fastStop) {
      const uint32_t command = *p;
      const uint32_t offset = command & 0x1F;
      if (offset == 31 || pos + offset > fastLimit) break;
      pos += offset;
      // The replaced bytes from the input, the rest of the word from the seed row.
      uint64_t seed, data;
      std::memcpy(&seed, raw + pos, 8);
      std::memcpy(&data, p + 1, 8);
      const uint64_t keep = kKeep[command >> 5];
      seed = (seed & keep) | (data & ~keep);
      std::memcpy(raw + pos, &seed, 8);
      const uint32_t replace = (command >> 5) + 1;
      p += 1 + replace;
      pos += replace;
    }
    if (p >= stop) break;
    // Any other command: an extended offset, data that may be cut short by
    // the end of the row or a position near the end of the raw area.
    const uint8_t command = *p++;
    uint32_t replace = (command >> 5) + 1u;
    pos += CommandOffset(command, p, stop);
    replace = std::min(replace, static_cast<uint32_t>(stop - p));
    if (pos + 8 <= size && end - p >= 8) {
      uint64_t seed, data;
      std::memcpy(&seed, raw + pos, 8);
      std::memcpy(&data, p, 8);
      const uint64_t keep = replace == 0 ? ~0ull : kKeep[replace - 1];
      seed = (seed & keep) | (data & ~keep);
      std::memcpy(raw + pos, &seed, 8);
    } else {
      for (uint32_t i = 0; i < replace; ++i)
        if (pos + i < size) raw[pos + i] = p[i];
    }
    p += replace;
    pos += replace;
  }
  // Positions only grow: the last command reaches furthest.
  if (count > 0) {
    const uint32_t reach = pos < size ? pos : size;
    if (reach > buf.rawLength) buf.rawLength = reach;
  }
}

int DecodeDeltaRow(Reader& r, uint32_t count) {
  if (count <= r.available) {
    DecodeBufferedDeltaRow(r.cursor, count, r.cursor + r.available);
    r.cursor += count;
    r.available = static_cast<uint16_t>(r.available - count);
    return 1;
  }
  uint8_t* raw = buf.Raw();
  uint32_t pos = 0;
  while (count > 0) {
    uint8_t command;
    if (!r.GetByte(command)) return 2;
    --count;
    uint32_t replace = (command >> 5) + 1u;
    uint32_t offset = command & 0x1F;
    if (offset == 31) {
      uint8_t more = 255;
      while (more == 255 && count > 0) {
        if (!r.GetByte(more)) return 2;
        --count;
        offset += more;
      }
    }
    pos += offset;
    replace = std::min(replace, count);
    for (uint32_t i = 0; i < replace; ++i) {
      uint8_t value;
      if (!r.GetByte(value)) return 2;
      if (pos < buf.rawSize) raw[pos] = value;
      ++pos;
    }
    count -= replace;
    buf.rawLength = std::max(buf.rawLength, std::min(pos, buf.rawSize));
  }
  return 1;
}

int Decode(Reader& r, uint8_t method, uint32_t count) {
  switch (method) {
    case 1: return DecodeRunLength(r, count);
    case 2: return DecodePackBits(r, count);
    case 3: return DecodeDeltaRow(r, count);
    default: return DecodeUnencoded(r, count);
  }
}

// Adaptive compression: a block of rows, each with its own method.
int DecodeAdaptive(Reader& r, uint32_t count) {
  while (count >= 3) {
    uint8_t head[3];
    if (!r.Read(head, 3)) return 2;
    count -= 3;
    uint8_t method = head[0];
    uint32_t n = static_cast<uint32_t>(head[1]) << 8 | head[2];
    if (method <= 3) {
      n = std::min(n, count);
      int result = Decode(r, method, n);
      if (result != 1) return result;
      count -= n;
      if (!TransferRow()) return 0;
    } else if (method == 4) {
      ClearBuffer();
      for (uint32_t i = 0; i < n; ++i)
        if (!DrawRasterRow(0)) return 0;
    } else if (method == 5) {
      CompleteKeptRow();
      for (uint32_t i = 0; i < n; ++i)
        if (!DrawRasterRow(buf.keptLength)) return 0;
    } else {
      return 0;
    }
  }
  return r.Skip(count) ? 1 : 2;
}

// After a row: raster graphics goes on only when the next sequence (CR and
// LF passed over) is another ESC *b, *r or *t.
int EndRasterUnlessContinued(Reader& r) {
  // Most often the next row's ESC *b follows at once.
  if (r.available >= 3 && r.cursor[0] == 27 && r.cursor[1] == '*' &&
      (r.cursor[2] == 'b' || r.cursor[2] == 'r' || r.cursor[2] == 't'))
    return 1;
  uint16_t n = 0;
  uint8_t b;
  for (;;) {
    if (!r.PeekAt(b, n)) return FlushPendingRows() ? 2 : 0;
    if (b != '\r' && b != '\n') break;
    if (++n == 0xFFF0) break;
  }
  uint8_t star, group;
  if (b == 27) {
    if (!r.PeekAt(star, static_cast<uint16_t>(n + 1)) || !r.PeekAt(group, static_cast<uint16_t>(n + 2)))
      return FlushPendingRows() ? 2 : 0;
    if (star == '*' && (group == 'b' || group == 'r' || group == 't')) return 1;
  }
  EndRaster(r);
  return 1;
}

// True when the buffer begins with the next row's transfer as a sequence of
// its own, ESC *b, one to four digits and W; the sequence is then read as the
// parser reads it, which leaves the count in the value field. Anything else
// (a sign, a decimal, a combined sequence, a field the buffer cuts short)
// is left to the parser.
bool TakePlainTransfer(Reader& r) {
  // The longest such sequence is eight bytes; the value field reads them
  // from the buffer without refilling it.
  if (r.available < 8) return false;
  const uint8_t* c = r.Cursor();
  if (c[0] != 27 || c[1] != '*' || c[2] != 'b') return false;
  uint32_t n = 3;
  while (n < 7 && c[n] >= '0' && c[n] <= '9') ++n;
  if (n == 3 || c[n] != 'W') return false;
  // The parser counts invalid sequences at every escape and stops past the
  // limit; that check is left to it.
  if (gPcl.invalidTokens > gSettings.invalidTokenLimit) return false;
  r.Skip(3);
  r.GetValue();
  r.SkipByte();
  return true;
}

int TransferData(Reader& r) {
  // Rows sent as back-to-back transfers are taken here one after another,
  // without a round through the parser for each.
  for (;;) {
    if ((r.flags & PM_RASTER) == 0) StartRaster(r);
    uint32_t count = r.valueInt > 0 ? static_cast<uint32_t>(r.valueInt) : 0;
    int result;
    if (gPcl.rasterCompression == 5) {
      result = DecodeAdaptive(r, count);
    } else {
      result = Decode(r, gPcl.rasterCompression, count);
      if (result == 1 && !TransferRow()) result = 0;
    }
    if (result != 1) return FlushPendingRows() ? result : 0;
    result = EndRasterUnlessContinued(r);
    if (result != 1 || !r.GoesOn() || !TakePlainTransfer(r)) return result;
  }
}

uint8_t StepForResolution(int32_t value) {
  uint8_t step = static_cast<uint8_t>(600 / value);
  if (step == 0) return 1;
  if (step == 5) return 4;
  if (step == 7) return 6;
  if (step > 8) return 8;
  return step;
}

}  // namespace

bool UseMaskedRasterStores(bool on) {
  gMaskedDeltaStores = on && gMaskedDeltaStoresAvailable;
  return gMaskedDeltaStoresAvailable;
}

int PclRasterCommand(Reader& r, uint8_t group, uint8_t param) {
  bool active = (r.flags & PM_RASTER) != 0;
  int32_t v = r.valueInt;
  if (group == 't') {
    // A resolution of 0 has no step: the command leaves it alone.
    if (!active && param == 'R' && v != 0) gPcl.rasterStep = StepForResolution(v);
    return 1;
  }
  if (group == 'r') {
    switch (param) {
      case 'F':
        if (!active) r.flags = v == 0 ? static_cast<uint16_t>(r.flags | PM_RASTER_ROTATES)
                                      : static_cast<uint16_t>(r.flags & ~PM_RASTER_ROTATES);
        return 1;
      case 'S':
        if (!active) gPcl.rasterWidth = static_cast<int16_t>(v);
        return 1;
      case 'T':
        if (!active) gPcl.rasterHeight = static_cast<int16_t>(v);
        return 1;
      case 'A': {
        if (active) return 1;
        Page& page = *gPage;
        if (v == 1 || v == 3) {
          if (!Rotates(r) && (gPcl.effectiveOrientation == 1 || gPcl.effectiveOrientation == 3)) {
            // Raster along the physical page: the position across the
            // portrait page, as seen from the direction the rows will use.
            int32_t across = gPcl.effectiveOrientation == 1 ? page.X : page.pageWidth * page.unitsPerDot - page.X;
            gPcl.rasterLeft = Fraction{across, page.unitsPerDot};
          } else {
            gPcl.rasterLeft = page.GetXFraction();
          }
        } else {
          gPcl.rasterLeft = Fraction{static_cast<int32_t>(page.GetMargin(1)) * page.unitsPerDot, page.unitsPerDot};
        }
        StartRaster(r);
        return 1;
      }
      case 'C':
        gPcl.rasterCompression = 0;
        gPcl.rasterLeft = Fraction{0, gUnitsPerDot};
        [[fallthrough]];
      case 'B':
        if (active) EndRaster(r);
        return 1;
      default:
        return kUnknownParameter;
    }
  }
  switch (param) {
    case 'M':
      gPcl.rasterCompression = (v >= 0 && v <= 5 && v != 4) ? static_cast<uint8_t>(v) : 0;
      return 1;
    case 'Y': {
      if (gPcl.rasterHeight >= 0) gPcl.rasterHeight = static_cast<int16_t>(std::max<int32_t>(gPcl.rasterHeight - v, 0));
      gPage->Position(5, RasterLength(v));
      SizeBuffer();
      ClearBuffer();
      return 1;
    }
    case 'W':
      return TransferData(r);
    default:
      return kUnknownParameter;
  }
}

void PclRasterReset(Reader& r) {
  FlushPendingRows();
  r.flags &= static_cast<uint16_t>(~(PM_RASTER | PM_RASTER_ROTATES));
  gPcl.rasterStep = 8;
  gPcl.rasterCompression = 0;
  gPcl.rasterLeft = Fraction{0, gUnitsPerDot};
  gPcl.rasterWidth = -1;
  gPcl.rasterHeight = -1;
  gPcl.lastRasterRow = 0;
}
