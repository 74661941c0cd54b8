// HP-GL/2 encoded polylines (PE): numbers in base 64 (8-bit) or base 32
// (7-bit) digits with flags for pen selection, pen-up moves, absolute pairs
// and fractional bits. The handler reads the stream itself.
#include <cstdint>

#include "hpgl/hpgl_state.h"

namespace {

// Decodes the byte stream of one PE command and draws its line segments on the way. Bytes are
// collected as digits into a number, and the flag read before it decides whether the finished
// number is a pen, a count of fractional bits or half of a coordinate pair. A completed pair goes
// to MovePen, and the pen-up and absolute flags then lapse. The limit below keeps a number's
// magnitude under 2^29 in both bases.
constexpr int64_t kMultiplierLimit = int64_t{1} << 29;

enum class Pending { Coordinate, Pen, FractionBits };

// Skips the rest of the command up to its ';'.
void Abandon() {
  uint8_t c;
  for (;;) {
    uint16_t cls = Hpgl::GetChar(c);
    if (cls == CC_END || c == ';') return;
  }
}

}  // namespace

namespace Hpgl {

void CmdPE(const HpglParams&) {
  HpglState& s = gHpgl;
  int base = 64;
  int fractionBits = 0;
  bool penUpNext = false, absoluteNext = false;
  Pending pending = Pending::Coordinate;
  bool haveX = false;
  float x = 0;

  bool inNumber = false;
  int64_t value = 0, multiplier = 0;
  bool negative = false;

  uint8_t c;
  // The window is put back before every abandon and every call that draws.
  ByteWindow in;
  for (;;) {
    uint16_t cls = in.Get(c);
    if (cls == CC_END || c == ';') break;
    uint8_t low = c & 0x7F;
    int digit = -1;
    bool last = false;
    if (base == 64) {
      // The high bit marks a number's last digit in base 64; base 32 uses the upper half of the
      // 7-bit range for this.
      if (c >= 191 && c <= 254) {
        digit = c - 191;
        last = true;
      } else if (low >= 63 && low <= 126) {
        digit = low - 63;
      }
    } else {
      if (low >= 63 && low <= 94) {
        digit = low - 63;
      } else if (low >= 95 && low <= 126) {
        digit = low - 95;
        last = true;
      }
    }
    if (digit < 0) {
      if (inNumber) continue;  // other bytes inside a number are ignored
      switch (low) {
        case '7': base = 32; break;
        case ':': pending = Pending::Pen; break;
        case '<': penUpNext = true; break;
        case '=': absoluteNext = true; break;
        case '>': pending = Pending::FractionBits; break;
        default: break;
      }
      continue;
    }
    if (!inNumber) {
      inNumber = true;
      // Digits come lowest first, and the lowest bit of the first is the sign. In base 64, digits
      // 8 and 3 give 8 >> 1 = 4, then 4 + 3 * 32 = 100; a first digit of 9 would make it -100.
      negative = (digit & 1) != 0;
      value = digit >> 1;
      multiplier = base / 2;
    } else {
      // Zero digits beyond the limit add nothing and are let through; another one ends the
      // command.
      if (multiplier >= kMultiplierLimit && digit != 0) {
        in.Store();
        Abandon();
        return;
      }
      if (multiplier < kMultiplierLimit) {
        value += digit * multiplier;
        multiplier *= base;
      }
    }
    if (!last) continue;
    inNumber = false;
    in.Store();
    double number = static_cast<double>(negative ? -value : value);
    // With 7 fractional bits, 640 becomes 640 / 128 = 5.
    if (fractionBits >= 1 && fractionBits <= 30) number /= static_cast<double>(int64_t{1} << fractionBits);
    switch (pending) {
      case Pending::Pen:
        pending = Pending::Coordinate;
        if (number < 0) {
          Abandon();
          return;
        }
        if (!s.polygonMode) {
          // The pending path is drawn before the pen changes, so it keeps the old one. In polygon
          // mode the pen number is read and ignored.
          if (s.pathPending) FlushPath();
          s.pen = static_cast<uint8_t>(number >= 1 ? 1 : 0);
          SetLineWidth();
        }
        break;
      case Pending::FractionBits:
        pending = Pending::Coordinate;
        if (number >= 27) {
          Abandon();
          return;
        }
        fractionBits += static_cast<int>(number);
        break;
      case Pending::Coordinate:
        // The first number of a pair waits here for its y; an x left over at the end of the
        // command draws nothing.
        if (!haveX) {
          x = static_cast<float>(number);
          haveX = true;
          break;
        }
        haveX = false;
        {
          const int down = penUpNext ? 0 : 1;
          if (!s.polygonMode && s.pathPending) FlushPath();
          s.penDown = down;
          if (down && !s.polygonMode) StartPath();
          MovePen(x, static_cast<float>(number), down, absoluteNext ? 0 : 1);
          penUpNext = false;
          absoluteNext = false;
        }
        break;
    }
    in.Load();
  }
  in.Store();
}

}  // namespace Hpgl
