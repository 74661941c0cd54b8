// HP-GL/2 parameters: the character classes, cutting numbers and texts out
// of the stream into HpglParams, and converting one parameter to a number.
#include <algorithm>
#include <array>
#include <cmath>

#include "hpgl/hpgl_state.h"

namespace {

// Built at compile time. Bytes not assigned here, such as 127 and above, keep class 0. Control
// bytes are separators too, but the extra bit lets them be skipped inside a number.
struct ClassTable {
  uint8_t bits[256];
  constexpr ClassTable() : bits() {
    for (int c = 0; c < 32; ++c) bits[c] = CC_CONTROL | CC_SEPARATOR;
    bits[13] |= CC_CR;
    bits[static_cast<int>(' ')] = CC_SEPARATOR;
    bits[static_cast<int>(',')] = CC_SEPARATOR;
    bits[static_cast<int>(';')] = CC_TERMINATOR;
    bits[static_cast<int>('.')] = CC_POINT;
    bits[static_cast<int>('+')] = CC_SIGN;
    bits[static_cast<int>('-')] = CC_SIGN;
    for (int c = '0'; c <= '9'; ++c) bits[c] = CC_DIGIT;
    for (int c = 'A'; c <= 'Z'; ++c) bits[c] = CC_LETTER;
    for (int c = 'a'; c <= 'z'; ++c) bits[c] = CC_LETTER;
  }
};
constexpr ClassTable kClasses;

// The items of HpglParams point into this one buffer, so parameters must be used before the next
// ParseNumbers or ParseText overwrites them.
char gText[HpglParams::kBufferSize];

constexpr uint16_t kNumberStart = CC_DIGIT | CC_SIGN | CC_POINT;
constexpr double kSumLimit = 1073741824.0;     // 2^30
constexpr double kInvalidFrom = 67108864.0;    // 2^26

// Most parameters are whole numbers of a few digits: a sign and one to
// nine digits. Those add up exactly, below the clamp, to what the general
// sum of ToFloat gives. Returns false for any other text.
bool SmallWhole(const char* text, uint32_t& value, bool& negative) {
  const char* p = text;
  negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* digits = p;
  uint32_t v = 0;
  while (static_cast<unsigned>(*p - '0') <= 9 && p - digits < 9) v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  value = v;
  return *p == 0 && p != digits;
}

// Whole numbers below 2^24 are floats exactly, so rounding them to an
// integer gives them back: those are taken without the float.
bool SmallInt(const char* text, int32_t& v) {
  uint32_t small;
  bool negative;
  if (!SmallWhole(text, small, negative) || small >= (1u << 24)) return false;
  v = negative ? -static_cast<int32_t>(small) : static_cast<int32_t>(small);
  return true;
}

}  // namespace

namespace Hpgl {

constinit const std::array<uint8_t, 256> kCharClasses = std::to_array(kClasses.bits);

int ParseNumbers(HpglParams& params, int& ok, int& more) {
  ok = 1;
  more = 0;
  params.count = 0;
  int used = 0;
  uint8_t c;
  ByteWindow in;
  uint16_t cls = in.Get(c);
  for (;;) {
    while (cls != CC_END && (cls & CC_SEPARATOR)) cls = in.Get(c);
    if (cls == CC_END) return 0;
    if (cls & kNumberStart) {
      if (params.count == HpglParams::kMaxItems) {
        in.Store();
        UngetChar();
        more = 1;
        return 1;
      }
      char* start = gText + used;
      bool point = false;
      for (;;) {
        if (used >= HpglParams::kBufferSize - 1) {
          in.Store();
          ok = 0;
          return 1;
        }
        if (cls & CC_POINT) point = true;
        gText[used++] = static_cast<char>(c);
        // Control bytes inside a number are skipped.
        do cls = in.Get(c);
        while (cls != CC_END && (cls & CC_CONTROL));
        if (cls == CC_END) break;
        if (cls & CC_DIGIT) continue;
        if ((cls & CC_POINT) && !point) continue;
        break;
      }
      gText[used++] = 0;
      params.items[params.count++] = start;
      if (cls == CC_END) return 0;
    }
    if (cls & CC_TERMINATOR) {
      in.Store();
      return 1;
    }
    if (cls & CC_LETTER) {
      in.Store();
      UngetChar();
      return 1;
    }
    if (cls & CC_SEPARATOR) continue;
    in.Store();
    ok = 0;  // for example a sign right after a number, or a second point
    return 1;
  }
}

int TakePlainNumbers(const uint8_t* bytes, uint32_t n, HpglParams& params) {
  // As ParseNumbers reads them: control bytes separate numbers and are
  // passed over inside one. An escape, which may leave HP-GL/2, is left to
  // ParseNumbers, as is every list it would report as wrong, a full list
  // and a list that runs to the end of what is buffered.
  constexpr uint8_t kEscape = 27;
  params.count = 0;
  int used = 0;
  uint32_t i = 0;
  for (;;) {
    while (i < n && (CharClass(bytes[i]) & CC_SEPARATOR) && bytes[i] != kEscape) ++i;
    if (i == n || bytes[i] == kEscape) return -1;
    const uint16_t cls = CharClass(bytes[i]);
    if (cls & CC_TERMINATOR) return static_cast<int>(i + 1);
    if (cls & CC_LETTER) return static_cast<int>(i);
    if (!(cls & kNumberStart) || params.count == HpglParams::kMaxItems) return -1;
    char* start = gText + used;
    bool point = false;
    for (;;) {
      if (used >= HpglParams::kBufferSize - 2) return -1;
      if (bytes[i] == '.') point = true;
      gText[used++] = static_cast<char>(bytes[i++]);
      while (i < n && (CharClass(bytes[i]) & CC_CONTROL) && bytes[i] != kEscape) ++i;
      if (i == n || bytes[i] == kEscape) return -1;
      const uint16_t next = CharClass(bytes[i]);
      if ((next & CC_DIGIT) || ((next & CC_POINT) && !point)) continue;
      break;
    }
    gText[used++] = 0;
    params.items[params.count++] = start;
    if (!(CharClass(bytes[i]) & (CC_TERMINATOR | CC_LETTER | CC_SEPARATOR))) return -1;
  }
}

int ParseText(const HpglCommand& cmd, HpglParams& params) {
  params.count = 0;
  params.labelLength = 0;
  if (cmd.flags & HC_RAW) return 1;
  uint8_t c;
  if (cmd.flags & HC_LABEL_TEXT) {
    uint16_t stored = 0;
    for (;;) {
      if (GetChar(c) == CC_END) return 0;
      if (gHpgl.runState != 1) return 0;  // the label was cut off by the end of HP-GL/2
      if (c == static_cast<uint8_t>(gHpgl.labelTerminator)) break;
      // Characters beyond 162 are read and dropped, so the stream still moves on to the
      // terminator. With a stored terminator and the closing zero the buffer needs 164 bytes.
      if (stored < 162) gText[stored++] = static_cast<char>(c);
    }
    if (gHpgl.terminatorMode == 0) gText[stored++] = static_cast<char>(c);
    gText[stored] = 0;
    // The length is kept separately because a label may itself contain zero bytes.
    params.labelLength = stored;
    params.items[0] = gText;
    params.count = 1;
    return 1;
  }
  if (cmd.flags & (HC_ONE_CHAR | HC_SYMBOL_CHAR)) {
    if (GetChar(c) == CC_END) return 0;
    if (cmd.flags & HC_SYMBOL_CHAR) {
      bool printable = (c >= 33 && c <= 58) || (c >= 60 && c <= 126) || (c >= 161 && c <= 254);
      // A refused character is already consumed, and count stays 0.
      if (!printable) return 1;
    } else if (c == ';') {
      return 1;
    }
    if (gHpgl.runState != 1) return 1;  // the ';' standing in for a sequence that leaves HP-GL/2
    gText[0] = static_cast<char>(c);
    gText[1] = 0;
    params.items[0] = gText;
    params.count = 1;
    uint8_t next;
    if (GetChar(next) == CC_END) return 1;
    // A semicolon directly behind the character belongs to this command and is swallowed; anything
    // else is put back.
    if (next != ';') UngetChar();
    return 1;
  }
  return 1;
}

bool ToFloat(const char* text, float& f) {
  uint32_t small;
  bool negative;
  if (SmallWhole(text, small, negative)) {
    const double value = small;
    if (value >= kInvalidFrom) return false;
    f = static_cast<float>(negative ? -value : value);
    return true;
  }
  // The general sum.
  const char* p = text;
  negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  double whole = 0, fraction = 0;
  while (*p >= '0' && *p <= '9') ++p;
  const char* wholeEnd = p;
  double power = 1;
  for (const char* q = wholeEnd; q > digits;) {
    --q;
    whole += (*q - '0') * power;
    if (whole > kSumLimit) whole = kSumLimit;
    power = power < kSumLimit ? power * 10 : power;
  }
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (*p >= '0' && *p <= '9') {
      fraction += (*p - '0') * scale;
      scale *= 0.1;
      ++p;
    }
  }
  if (*p != 0) return false;
  double value = whole + fraction;
  if (value >= kInvalidFrom) return false;
  f = static_cast<float>(negative ? -value : value);
  return true;
}

// Out of range values are clamped, not refused: 40000 becomes 32767. Only text that ToFloat
// rejects fails.
bool ToFloat16(const char* text, float& f) {
  if (!ToFloat(text, f)) return false;
  if (f < -32768.0f) f = -32768.0f;
  if (f > 32767.0f) f = 32767.0f;
  return true;
}

bool ToInt(const char* text, int32_t& v) {
  if (SmallInt(text, v)) return true;
  float f;
  if (!ToFloat(text, f)) return false;
  double d = f;
  if (d > kSumLimit) d = kSumLimit;
  if (d < -kSumLimit) d = -kSumLimit;
  v = static_cast<int32_t>(d < 0 ? d - 0.5 : d + 0.5);
  return true;
}

bool ToInt16(const char* text, int32_t& v) {
  if (SmallInt(text, v)) {
    v = std::clamp(v, -32768, 32767);
    return true;
  }
  float f;
  if (!ToFloat16(text, f)) return false;
  v = static_cast<int32_t>(f < 0 ? f - 0.5f : f + 0.5f);
  if (v < -32768) v = -32768;
  if (v > 32767) v = 32767;
  return true;
}

}  // namespace Hpgl
