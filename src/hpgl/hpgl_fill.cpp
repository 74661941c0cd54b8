// HP-GL/2 area fill: fill types (FT) with the options remembered per type,
// RF fill patterns in the pattern store, screened vectors (SV),
// transparency (TR), and the fill kind the span collector gives the Page for
// the spans of a fill or of a screened encoded polyline.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fonts/pattern_store.h"
#include "hpgl/hpgl_state.h"
#include "hpgl/plot_device.h"
#include "page/page.h"

namespace {

// Turns the fill and screen settings held in gHpgl into one kind number for the spans being drawn.
// CmdFT and CmdSV check their parameters and store them; BeginFill then fixes the kind for one
// fill, and CurrentKind returns it until EndFill, so the two calls must be paired. Outside a fill,
// CurrentKind looks at the screen settings, and just for PE. CmdRF puts user patterns in the
// pattern store and notes in rfPatterns, one bit per index, which of them exist. The order of
// kFillTypes decides which fillMemory slot belongs to which type.
constexpr int16_t kFillTypes[HpglState::kFillSlots] = {1, 2, 3, 4, 10, 11, 21, 22};
// Marks an option that was left out, so that the value remembered for the type survives. It lies
// outside the ranges CmdFT accepts for types 10, 11, 21 and 22.
constexpr float kNotGiven = -111;
// Pattern index 1 to 8 is stored under id 50001 to 50008.
constexpr uint16_t kRfFirstId = 50000;

int Slot(int32_t type) {
  for (int i = 0; i < HpglState::kFillSlots; ++i)
    if (kFillTypes[i] == type) return i;
  return -1;
}

bool gFilling = false;
uint16_t gFillKind = 100;

// The angle loses its fraction first. For type 3, 0 and 180 give 101, 90 and 270 give 102, 45 and
// 225 give 103, and 135 gives 104. Type 4 separates just the multiples of 90 (105) from other
// angles (106).
uint16_t HatchKind(int16_t type, float angle) {
  uint16_t a = static_cast<uint16_t>(static_cast<int32_t>(angle));
  if (type == 4) return a % 90 == 0 ? 105 : 106;
  if (a % 180 == 0) return 101;
  if (a % 90 == 0) return 102;
  if (a < 90 || (a > 180 && a < 270)) return 103;
  return 104;
}

}  // namespace

namespace Hpgl {

void DefaultFill() {
  HpglState& s = gHpgl;
  s.fillType = 1;
  s.fillOption1 = 0;
  s.fillOption2 = 0;
  for (int i = 0; i < HpglState::kFillSlots; ++i) {
    s.fillMemory[i] = {kFillTypes[i], 0, 0};
  }
  // The loop has zeroed the options; without these two lines FT10 with no option would give kind
  // 0, and FT21 with no option would fall back to 100.
  s.fillMemory[Slot(10)].option1 = 50;
  s.fillMemory[Slot(21)].option1 = 1;
  s.spacingMode[0] = s.spacingMode[1] = 1;
  s.screenType = 0;
  s.screenOption1 = 0;
  s.screenOption2 = 0;
}

uint16_t FillKind() {
  const HpglState& s = gHpgl;
  switch (s.fillType) {
    case 3:
    case 4: return HatchKind(s.fillType, s.fillOption2);
    case 10: {
      if (s.fillOption1 < 0 || s.fillOption1 > 100) return 100;
      return static_cast<uint16_t>(s.fillOption1);
    }
    case 11: {
      int index = static_cast<int>(s.fillOption1);
      // Index 3 gives 123. CmdFT also accepts 9 to 16, and these, like the initial 0, come out as
      // 100.
      return index >= 1 && index <= 8 ? static_cast<uint16_t>(120 + index) : 100;
    }
    case 21: {
      int n = static_cast<int>(s.fillOption1);
      return n >= 1 && n <= 6 ? static_cast<uint16_t>(100 + n) : 100;
    }
    case 22: return static_cast<uint16_t>(128 + static_cast<uint16_t>(static_cast<int32_t>(s.fillOption1)));
    default: return 100;
  }
}

// The kind of an encoded polyline's spans while SV is on.
uint16_t ScreenKind() {
  const HpglState& s = gHpgl;
  switch (s.screenType) {
    case 1: return static_cast<uint16_t>(std::clamp<int>(s.screenOption1, 0, 100));
    case 2:
      if (s.screenOption2 && s.pen == 0) return 0;
      // CmdSV stays within 1 to 8, but CharFillScope copies the fill option here, which can reach
      // 16; the clamp turns 12 into 8, giving 128.
      return static_cast<uint16_t>(120 + std::clamp<int>(s.screenOption1, 1, 8));
    case 21: return static_cast<uint16_t>(100 + std::clamp<int>(s.screenOption1, 1, 6));
    case 22: return static_cast<uint16_t>(128 + static_cast<uint16_t>(s.screenOption1));
    default: return 100;
  }
}

void BeginFill() {
  gFilling = true;
  // The kind is taken once, so a change to the fill settings before EndFill does not alter the
  // spans of this fill.
  gFillKind = FillKind();
  if (gPage != nullptr) gPage->hpglFrame.opaque = gHpgl.transparent == 0;
}

void EndFill() {
  gFilling = false;
  if (gPage != nullptr) gPage->hpglFrame.opaque = false;
}

uint16_t CurrentKind() {
  if (gFilling) return gFillKind;
  const HpglState& s = gHpgl;
  // Run sets the mnemonic before it executes a command, which is how this knows that PE is the one
  // drawing.
  if (s.screenType != 0 && s.mnemonic[0] == 'P' && s.mnemonic[1] == 'E') return ScreenKind();
  return 100;
}

void CmdFT(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    s.fillType = 1;
    return;
  }
  if (p.count >= 4) return;
  int32_t type;
  if (!ToInt(p.items[0], type)) return;
  int slot = Slot(type);
  if (slot < 0) return;
  float o1 = kNotGiven, o2 = kNotGiven;
  if (type != 1 && type != 2) {
    if (p.count > 1) {
      if (!ToFloat(p.items[1], o1)) return;
      bool valid = true;
      switch (type) {
        case 10: valid = o1 >= 0 && o1 <= 100; break;
        case 11: valid = o1 >= 1 && o1 <= 16; break;
        case 21: valid = o1 >= 1 && o1 <= 6; break;
        case 22: valid = o1 >= 0 && o1 <= 32767; break;
        default: break;
      }
      if (!valid) return;
    }
    if ((type == 3 || type == 4) && p.count > 2) {
      if (!ToFloat(p.items[2], o2)) return;
      if (o1 != kNotGiven && o1 < 0) return;
    }
  }
  // The parameter checks have returned by now if they failed, so a rejected FT leaves both the
  // current fill and the remembered options as they were.
  HpglState::FillMemory& m = s.fillMemory[slot];
  if (o1 != kNotGiven) {
    if (type == 3 || type == 4) {
      // Spacing 0 is the default spacing (a fraction of the diagonal).
      uint8_t& mode = s.spacingMode[type - 3];
      // The mode must be set while o1 still holds the 0 that was given. With a diagonal of 10000
      // the stored spacing is 400, and mode 1 records that it is the default; a given spacing gets
      // 2 under scaling, otherwise 0.
      if (o1 == 0) {
        mode = 1;
        o1 = 0.04f * s.diagonal;
      } else {
        mode = s.scaling ? 2 : 0;
      }
    }
    m.option1 = o1;
  }
  if (o2 != kNotGiven) m.option2 = o2;
  s.fillType = static_cast<int16_t>(type);
  s.fillOption1 = m.option1;
  s.fillOption2 = m.option2;
}

void CmdSV(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t type = 0;
  if (p.count > 0 && !ToInt(p.items[0], type)) return;
  if (type == 0) {
    s.screenType = 0;
    return;
  }
  // o1 has no value until it is parsed or a case below supplies its default; a new type must do
  // the same before its range check.
  int32_t o1, o2 = 0;
  bool given1 = p.count > 1, given2 = p.count > 2;
  if (given1 && !ToInt(p.items[1], o1)) return;
  if (given2 && !ToInt(p.items[2], o2)) return;
  switch (type) {
    case 1:
      if (!given1) o1 = 50;
      if (o1 < 0 || o1 > 100) return;
      break;
    case 2:
      if (!given1) o1 = 1;
      if (o1 < 1 || o1 > 8 || o2 < 0 || o2 > 1) return;
      break;
    case 21:
      if (!given1) o1 = 1;
      if (o1 < 1 || o1 > 6) return;
      break;
    case 22:
      if (!given1) o1 = 0;
      if (o1 < 0 || o1 > 32767) return;
      break;
    default: return;
  }
  s.screenType = static_cast<uint8_t>(type);
  s.screenOption1 = static_cast<int16_t>(o1);
  s.screenOption2 = static_cast<uint8_t>(o2);
}

void CmdTR(const HpglParams& p) {
  HpglState& s = gHpgl;
  int32_t v = 1;
  if (p.count > 0 && (!ToInt(p.items[0], v) || (v != 0 && v != 1))) {
    Error(3);
    // A bad value still takes effect as 1, and a failed parse may have touched v, hence the reset.
    v = 1;
  }
  s.transparent = static_cast<uint8_t>(v);
}

void DeleteRfPatterns() {
  HpglState& s = gHpgl;
  if (gPatternStore != nullptr)
    for (int i = 1; i <= 8; ++i)
      if (s.rfPatterns & (1u << (i - 1))) gPatternStore->Delete(static_cast<uint16_t>(kRfFirstId + i));
  s.rfPatterns = 0;
}

void CmdRF(const HpglParams& p) {
  HpglState& s = gHpgl;
  if (p.count == 0) {
    DeleteRfPatterns();
    return;
  }
  int32_t index;
  if (!ToInt(p.items[0], index) || index < 1 || index > 8) {
    Error(4);
    return;
  }
  const uint16_t id = static_cast<uint16_t>(kRfFirstId + index);
  const uint8_t bit = static_cast<uint8_t>(1u << (index - 1));
  if (p.count == 1) {
    if (gPatternStore != nullptr && (s.rfPatterns & bit)) gPatternStore->Delete(id);
    s.rfPatterns = static_cast<uint8_t>(s.rfPatterns & ~bit);
    return;
  }
  if (p.count == 2) {
    Error(2);
    return;
  }
  int32_t width, height;
  if (!ToInt(p.items[1], width) || !ToInt(p.items[2], height) || width < 1 || width > 255 || height < 1 ||
      height > 255) {
    Error(4);
    return;
  }
  if (gPatternStore == nullptr) return;
  // Each row starts on a new byte: a width of 12 takes 2 bytes per row.
  const uint32_t rowBytes = (static_cast<uint32_t>(width) + 7) / 8;
  uint8_t* bits = gPatternStore->DownloadBuffer(rowBytes * static_cast<uint32_t>(height));
  if (bits == nullptr) return;
  // The loop below sets black bits and never clears any, so the buffer has to start out white.
  std::memset(bits, 0, rowBytes * static_cast<uint32_t>(height));
  // The pixels come row by row; any non-zero value is black. The parser
  // holds at most 128 numbers, so a larger pattern keeps the rest white.
  for (int i = 3; i < p.count; ++i) {
    int32_t pixel = i - 3;
    if (pixel >= width * height) break;
    float v;
    if (!ToFloat(p.items[i], v) || v == 0) continue;
    int32_t row = pixel / width, column = pixel % width;
    // The leftmost pixel is the top bit. At width 12, pixel 29 is row 2, column 5: byte 2 * 2 + 0
    // = 4, mask 0x04.
    bits[static_cast<uint32_t>(row) * rowBytes + static_cast<uint32_t>(column) / 8] |=
        static_cast<uint8_t>(0x80u >> (column % 8));
  }
  PatternHeader header{static_cast<uint16_t>(width), static_cast<uint16_t>(height), 300, 300};
  // Define gets just the id and header, so the pixels must already be in the download buffer. The
  // bit is set after success, so a failed first definition leaves the index unmarked.
  if (!gPatternStore->Define(id, header)) return;
  s.rfPatterns = static_cast<uint8_t>(s.rfPatterns | bit);
}

}  // namespace Hpgl
