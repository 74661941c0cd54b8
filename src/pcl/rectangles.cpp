// Rectangles, area fill and patterns: ESC *c (rectangle size, pattern id,
// fill, pattern control, user pattern download), ESC *v N, O, T (the print
// model) and ESC *p#R (pattern reference point).
//
// Because the main output is 200-dpi fax, rules and boxes drawn at 200 dpi
// are widened by one dot; General Fixes 1, 3 and 4 choose other treatments.
#include "pcl/rectangles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "fonts/pattern_store.h"
#include "input/reader.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"

namespace {

// ESC *c#A, #B, #H, #V: a rectangle side in dots.
uint16_t RectangleSize(const Reader& r, uint8_t param) {
  Page& page = *gPage;
  int64_t u = page.unitsPerDot;
  int64_t num = std::llabs(static_cast<long long>(r.value.num));
  int64_t den = r.value.den == 0 ? 1 : r.value.den;
  int64_t per = param == 'A' ? gPcl.unitsH : param == 'B' ? gPcl.unitsV : 720;
  if (per == 0) per = 300;
  // In page units: value * dpi / per dots.
  int64_t units = num * gDpi * u / (den * per);
  bool across = param == 'A' || param == 'H';
  if (gDpi == 200 && gSettings.HasFix(3)) {
    // Let the far edge fall where exact positioning would put it.
    Fraction pos = across ? page.GetXFraction() : page.GetYFraction();
    int64_t exact = pos.den == u ? pos.num : static_cast<int64_t>(pos.num) * u / (pos.den == 0 ? 1 : pos.den);
    units += exact - static_cast<int64_t>(RoundDiv(static_cast<int32_t>(exact), static_cast<int32_t>(u))) * u;
  }
  int64_t dots = units <= 0 ? 0 : (units + u / 2) / u;
  if (dots == 0 && num != 0) dots = 1;
  return static_cast<uint16_t>(std::min<int64_t>(dots, 0xFFFF));
}

int FillRectangle(Reader& r) {
  int32_t v = r.valueInt;
  if (v == 5) v = gPcl.currentPattern;
  int kind;
  switch (v) {
    case 0: kind = Page::FILL_BLACK; break;
    case 1: kind = Page::FILL_WHITE; break;
    case 2: kind = ShadingKind(gPcl.patternId); break;
    case 3: kind = gPcl.patternId >= 1 && gPcl.patternId <= 6 ? 9 + gPcl.patternId : 0; break;
    case 4: kind = Page::FILL_USER; break;
    default: return kUnknownParameter;
  }
  if (kind == 0) return 1;
  Page& page = *gPage;
  int32_t w = gPcl.rectWidth;
  int32_t h = gPcl.rectHeight;
  bool moved = false;
  if (gDpi == 200) {
    bool fix4 = gSettings.HasFix(4);
    if (kind != Page::FILL_WHITE) {
      if (fix4) {
        gPcl.lastBlackRect.x = static_cast<int16_t>(page.GetX());
        gPcl.lastBlackRect.y = static_cast<int16_t>(page.GetY());
        gPcl.lastBlackRect.width = static_cast<uint16_t>(w);
        gPcl.lastBlackRect.height = static_cast<uint16_t>(h);
      }
      if (gSettings.HasFix(1)) {
        ++w;
        ++h;
      } else if (!gSettings.HasFix(3)) {
        if (w > 2) ++w;
        if (h > 2) ++h;
      }
    } else if (fix4) {
      // A white box just inside the last black one (a frame drawn as black
      // minus white) keeps the one-dot edge that the widening added.
      const auto& last = gPcl.lastBlackRect;
      bool right = page.GetX() == last.x && (last.width == w + 1 || last.width == w + 2);
      bool down = page.GetY() == last.y && (last.height == h + 1 || last.height == h + 2);
      if (right || down) {
        page.PushCursor();
        moved = true;
        if (right) page.MoveXDots(gDpi / std::max<uint16_t>(gPcl.unitsH, 1));
        if (down) page.DownRows(gDpi / std::max<uint16_t>(gPcl.unitsV, 1));
      }
    }
  }
  bool ok = page.FillRect(w, h, kind);
  if (moved) page.PopCursor();
  return ok || GetExitCode() == 0 ? 1 : 0;
}

int PatternControl(Reader& r) {
  int32_t v = r.valueInt;
  PatternStore* store = gPatternStore;
  switch (v) {
    case 0:
      if (store) store->DeleteUpTo(PatternEntry::kPermanent);
      return 1;
    case 1:
      if (store) store->DeleteUpTo(PatternEntry::kTemporary);
      return 1;
    case 2:
      if (store) store->Delete(gPcl.patternId);
      return 1;
    case 4:
      if (store) store->SetKind(gPcl.patternId, PatternEntry::kTemporary);
      return 1;
    case 5:
      if (store) store->SetKind(gPcl.patternId, PatternEntry::kPermanent);
      return 1;
    default:
      return kUnknownParameter;
  }
}

// ESC *c#W: a user pattern.
int DownloadPattern(Reader& r) {
  uint32_t n = r.valueInt > 0 ? static_cast<uint32_t>(r.valueInt) : 0;
  if (n <= 8 || gPatternStore == nullptr) return SkipData(r, static_cast<int32_t>(n));
  uint8_t head[8];
  if (!r.Read(head, 8)) return 2;
  n -= 8;
  uint16_t height = static_cast<uint16_t>(head[4] << 8 | head[5]);
  uint16_t width = static_cast<uint16_t>(head[6] << 8 | head[7]);
  uint16_t xRes = 300, yRes = 300;
  if (n >= 4) {
    uint8_t res[4];
    for (uint16_t i = 0; i < 4; ++i)
      if (!r.PeekAt(res[i], i)) return 2;
    uint16_t x = static_cast<uint16_t>(res[0] << 8 | res[1]);
    uint16_t y = static_cast<uint16_t>(res[2] << 8 | res[3]);
    if ((x == 300 && y == 300) || (x == 600 && y == 600)) {
      xRes = x;
      yRes = y;
      if (!r.Skip(4)) return 2;
      n -= 4;
    }
  }
  uint32_t size = (width + 7u) / 8u * height;
  if (size == 0) return SkipData(r, static_cast<int32_t>(n));
  uint8_t* bits = gPatternStore->DownloadBuffer(size);
  if (bits == nullptr) return 0;
  uint32_t take = std::min(n, size);
  if (!r.Read(bits, take)) return 2;
  // Rows the command does not carry are white.
  std::memset(bits + take, 0, size - take);
  if (!gPatternStore->Define(gPcl.patternId, PatternHeader{width, height, xRes, yRes})) return 0;
  return SkipData(r, static_cast<int32_t>(n - take));
}

}  // namespace

int PclRectangleCommand(Reader& r, uint8_t group, uint8_t param) {
  if (group == 'p') {
    // ESC *p#R: whatever the value, patterns are tiled from the cursor.
    Page& page = *gPage;
    gPcl.patternRefX = static_cast<int16_t>(RoundDiv(page.X, page.unitsPerDot));
    gPcl.patternRefY = static_cast<int16_t>(RoundDiv(page.Y, page.unitsPerDot));
    return 1;
  }
  if (group == 'v') {
    switch (param) {
      case 'N':
        r.flags = r.valueInt != 0 ? static_cast<uint16_t>(r.flags | PM_SOURCE_OPAQUE)
                                  : static_cast<uint16_t>(r.flags & ~PM_SOURCE_OPAQUE);
        return 1;
      case 'O':
        r.flags = r.valueInt != 0 ? static_cast<uint16_t>(r.flags | PM_PATTERN_OPAQUE)
                                  : static_cast<uint16_t>(r.flags & ~PM_PATTERN_OPAQUE);
        return 1;
      case 'T':
        if (r.valueInt >= 0 && r.valueInt <= 4) gPcl.currentPattern = static_cast<uint8_t>(r.valueInt);
        return 1;
      default:
        return kUnknownParameter;
    }
  }
  switch (param) {
    case 'A':
    case 'H':
      FirstLinePlacement();
      gPcl.rectWidth = RectangleSize(r, param);
      return 1;
    case 'B':
    case 'V':
      FirstLinePlacement();
      gPcl.rectHeight = RectangleSize(r, param);
      return 1;
    case 'G':
      gPcl.patternId = static_cast<uint16_t>(r.valueInt);
      return 1;
    case 'P':
      return FillRectangle(r);
    case 'Q':
      return PatternControl(r);
    case 'W':
      return DownloadPattern(r);
    default:
      return kUnknownParameter;
  }
}

void PclRectangleReset() {
  gPcl.rectWidth = 0;
  gPcl.rectHeight = 0;
  gPcl.patternId = 0;
  gPcl.currentPattern = 0;
  gPcl.patternRefX = static_cast<int16_t>(gDpi / 5);
  gPcl.patternRefY = static_cast<int16_t>(gDpi / 2);
}
