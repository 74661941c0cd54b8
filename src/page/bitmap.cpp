#include "page/bitmap.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#include "driver/messages.h"
#include "page/bit_order.h"
#include "platform/cpu.h"

namespace {

// The output side of one scaled row: an accumulator byte A filled from bit b
// on, stored at o either plainly or ORed onto what is there, never beyond end.
struct RowOut {
  uint8_t* o;
  uint8_t* end;
  bool orMode;
  bool full;
  uint32_t b;
  uint8_t acc;

  void Store() {
    if (o >= end) {
      full = true;
      return;
    }
    if (orMode)
      *o |= acc;
    else
      *o = acc;
    ++o;
  }
  // Stores the byte being filled once bit b has run past it.
  void Spill() {
    if (b > 7) {
      Store();
      acc = 0;
      b -= 8;
    }
  }
  // Ends the row: every byte that holds one of its bits is stored, so that all
  // rows of an image have the same length whatever colour their last pixel.
  void Finish() {
    uint32_t bytes = b == 0 ? 1 : (b + 7) / 8;
    Store();
    for (uint32_t i = 1; i < bytes && !full; ++i) {
      acc = 0;
      Store();
    }
  }
};

// The running state of the horizontal rule, carried across tiles of a row.
struct Across {
  const Bitmap::Rule* rules;
  uint32_t phase;  // index 0..5 into rules
  bool merge;
};

// One pass of the pixel rule over a source row of w bits.
void ScalePixels(const uint8_t* src, uint32_t w, Across& s, RowOut& out) {
  uint32_t x = 0;
  while (x < w && !out.full) {
    if (s.merge) {
      s.merge = false;
      out.b -= 1;
    }
    out.Spill();
    bool black = (src[x >> 3] & (0x80u >> (x & 7))) != 0;
    if (black) out.acc |= static_cast<uint8_t>(0x80u >> out.b);
    const Bitmap::Rule& rule = s.rules[s.phase];
    s.phase = s.phase == 5 ? 0 : s.phase + 1;
    out.b += 1;
    x += 1u + rule.skip;
    s.merge = rule.merge != 0;
    if (rule.repeat == 0) continue;
    if (!black) {
      out.b += rule.repeat;
      continue;
    }
    for (uint32_t r = 0; r < rule.repeat; ++r) {
      out.Spill();
      out.acc |= static_cast<uint8_t>(0x80u >> out.b);
      out.b += 1;
    }
  }
}

uint32_t PhaseIndex(int32_t phase) {
  int32_t m = phase % 6;
  return static_cast<uint32_t>(m < 0 ? m + 6 : m);
}

// Extra source width (or height) that leaves room for the effects of the
// starting phase of a reduction.
uint32_t PhaseSlack(int32_t ratio) {
  switch (ratio) {
    case 8: return 3;
    case 16: return 2;
    case 24:
    case 32: return 1;
    default: return 0;
  }
}

}  // namespace

int32_t ScaleRatio(uint16_t from, uint16_t to) {
  if (from == 0) return 48;
  return static_cast<uint16_t>(to * 48u) / from;
}

Bitmap::Bitmap(int32_t mode_) : mode(mode_), skipMode(mode_ == kPatterns ? 1 : 0) {}

void Bitmap::RuleTable(int32_t ratio, int32_t skip, Rule table[6]) {
  for (int p = 0; p < 6; ++p) {
    Rule r{0, 0, 0};
    switch (ratio) {
      case 8:
        if (skip)
          r.skip = 5;
        else
          r.merge = p % 6 != 3;
        break;
      case 16:
        if (skip)
          r.skip = 2;
        else
          r.merge = p % 3 != 2;
        break;
      case 24:
        if (skip)
          r.skip = 1;
        else
          r.merge = p % 2 != 1;
        break;
      case 32:
        if (skip)
          r.skip = p % 2 == 1;
        else
          r.merge = p % 3 == 2;
        break;
      case 64: r.repeat = p % 3 == 2; break;
      case 72: r.repeat = p % 2 == 1; break;
      case 96: r.repeat = 1; break;
      case 128: r.repeat = p % 3 == 2 ? 1 : 2; break;
      case 144: r.repeat = 2; break;
      case 192: r.repeat = 3; break;
      case 288: r.repeat = 5; break;
      case 384: r.repeat = 7; break;
      default: break;  // 48 and every ratio not implemented: one for one
    }
    table[p] = r;
  }
}

int32_t Bitmap::NormalisePhase(int32_t ratio, int32_t phase) {
  if (phase >= 0 && phase <= 29999) return phase;
  int32_t m;
  switch (ratio) {
    case 8:
    case 16:
    case 32:
    case 64:
    case 128:
    case 256: m = 3; break;
    case 24:
    case 72: m = 2; break;
    default: return phase;
  }
  return phase >= 0 ? phase % m : m - ((-phase) % m);
}

void Bitmap::Fail() {
  hRepeat = 0;
  outWidth = 0;
  outHeight = 0;
}

uint32_t Bitmap::OutputSize(uint32_t w, uint32_t h) {
  // 64-bit products: widths and heights come from untrusted headers.
  uint64_t wide = w;
  uint64_t high = h + PhaseSlack(vRatio);
  if (mode != kPatterns) wide += PhaseSlack(hRatio);
  uint64_t width = (wide * static_cast<uint32_t>(hRatio) + 47) / 48;
  if (width == 0) width = 1;
  uint64_t repeat = 1;
  if (mode == kPatterns && width % 8 != 0) {
    if (width % 2 == 1)
      repeat = 8;
    else if (width % 4 == 2)
      repeat = 4;
    else
      repeat = 2;
  }
  width *= repeat;
  uint64_t height = (high * static_cast<uint32_t>(vRatio) + 47) / 48;
  if (height == 0) height = 1;
  uint64_t size = ((width + 7) / 8) * height;
  if (size >= kMaxOutput) {
    PrintError("Bitmap scaling requires a buffer larger than 256 Kb.");
    Fail();
    SetExitCode(9);
    return 0;
  }
  hRepeat = static_cast<uint32_t>(repeat);
  outWidth = static_cast<uint32_t>(width);
  outHeight = static_cast<uint32_t>(height);
  return static_cast<uint32_t>(size);
}

namespace {

// Reductions whole bytes at a time. The rules never repeat here, so what a
// source byte produces depends only on its value and on the state it starts
// in: the phase (0..5), a pending merge and the source pixels still to skip.
// For each state and byte value a table holds the output bits at positions
// -1 (a merge into the last bit) to 7, how many new positions they take and
// the state after the byte.
struct ByteStep {
  uint16_t bits;    // position j at bit 14 - j
  uint8_t advance;  // new output positions
  uint8_t next;     // next state
};
constexpr int kStates = 6 * 2 * 6;

// Eight white source bytes change nothing but the position and the state.
struct WordStep {
  uint8_t advance;
  uint8_t next;
};

// The states at byte boundaries do not depend on the pixels, and after a few
// bytes they repeat with a short period: from 600 to 200 dpi every 3 source
// bytes give 8 output positions. Within such a block each byte's output bits
// sit at a fixed offset, so the bytes of a block are looked up independently
// of each other.
constexpr uint32_t kMaxBlock = 8;
struct Cycle {
  bool known = false;
  uint32_t start = 0;    // bytes before the first block
  uint32_t length = 0;   // bytes per block; 0 when no short cycle exists
  uint32_t advance = 0;  // new output positions per block
  int state = 0;         // the state at each block's start
  int states[kMaxBlock] = {};
  uint32_t offset[kMaxBlock] = {};  // first new position of each byte in the block
};

struct ByteTable {
  int32_t ratio = -1;
  int32_t skip = -1;
  bool reduces = false;
  Bitmap::Rule rules[6];
  bool built[kStates];  // the state's step and white entries are filled in
  bool phaseReady[6];   // the states that rows from the phase reach are filled in
  ByteStep step[kStates][256];
  WordStep white[kStates];
  Cycle cycles[6];  // by starting phase
  // For the blocks of one starting phase: each byte's bits placed in a block
  // word, position q of the block at bit 30 - q.
  int32_t placedPhase = -1;
  uint32_t placed[kMaxBlock][256];
  // Three-byte blocks (the common reductions) also go up to four at a time
  // into one word, position q of the first block at bit 62 - q; by block of
  // the group, byte and value.
  uint32_t groupBlocks = 1;
  uint64_t groupPlaced[4][3][256];
};
ByteTable byteTable;

int State(uint32_t phase, bool merge, uint32_t skip) { return static_cast<int>((phase * 2 + merge) * 6 + skip); }

bool Reduces(const Bitmap::Rule rules[6]) {
  for (int i = 0; i < 6; ++i)
    if (rules[i].repeat != 0 || rules[i].skip > 5) return false;
  return true;
}

// The table for a reduction, or null when the ratio does not reduce. Its
// states are filled in as rows need them (PreparePhase).
const ByteTable* TableFor(int32_t ratio, int32_t skipMode) {
  ByteTable& t = byteTable;
  if (t.ratio == ratio && t.skip == skipMode) return t.reduces ? &t : nullptr;
  Bitmap::RuleTable(ratio, skipMode, t.rules);
  t.ratio = ratio;
  t.skip = skipMode;
  t.reduces = Reduces(t.rules);
  t.placedPhase = -1;
  for (Cycle& c : t.cycles) c.known = false;
  for (bool& b : t.built) b = false;
  for (bool& b : t.phaseReady) b = false;
  return t.reduces ? &t : nullptr;
}

// What byte value v does from a state: the pixel rule for its eight pixels.
ByteStep StepFor(const Bitmap::Rule rules[6], int state, int v) {
  uint32_t p = static_cast<uint32_t>(state / 12), k = static_cast<uint32_t>(state % 6);
  bool m = (state / 6) % 2 != 0;
  int n = 0;  // next new position
  uint16_t bits = 0;
  for (int i = 0; i < 8; ++i) {
    if (k > 0) {
      --k;
      continue;
    }
    int pos = n;
    if (m) {
      m = false;
      pos = n - 1;
    } else {
      ++n;
    }
    if (v & (0x80 >> i)) bits = static_cast<uint16_t>(bits | 1u << (14 - pos));
    const Bitmap::Rule& r = rules[p];
    p = p == 5 ? 0 : p + 1;
    k = r.skip;
    m = r.merge != 0;
  }
  return ByteStep{bits, static_cast<uint8_t>(n), static_cast<uint8_t>(State(p, m, k))};
}

// Fills in the states at the byte boundaries of a row from the phase. They
// do not depend on the pixels, so a white byte's steps go through all of
// them; a row's bytes then never reach a state that is not filled in. Every
// state filled in has its successor filled in too, so a walk may stop at
// the first one it finds done.
void PreparePhase(ByteTable& t, uint32_t phase) {
  if (t.phaseReady[phase]) return;
  int fresh[kStates];
  int count = 0;
  for (int s = State(phase, false, 0); !t.built[s]; s = t.step[s][0].next) {
    for (int v = 0; v < 256; ++v) t.step[s][v] = StepFor(t.rules, s, v);
    t.built[s] = true;
    fresh[count++] = s;
  }
  for (int i = 0; i < count; ++i) {
    int s = fresh[i];
    uint32_t advance = 0;
    for (int k = 0; k < 8; ++k) {
      advance += t.step[s][0].advance;
      s = t.step[s][0].next;
    }
    t.white[fresh[i]] = WordStep{static_cast<uint8_t>(advance), static_cast<uint8_t>(s)};
  }
  t.phaseReady[phase] = true;
}

// Finds the cycle of byte-boundary states from the starting phase.
const Cycle& CycleFor(ByteTable& t, uint32_t phase) {
  Cycle& c = t.cycles[phase];
  if (c.known) return c;
  c = Cycle{};
  c.known = true;
  int seen[kStates];
  for (int& v : seen) v = -1;
  int s = State(phase, false, 0);
  for (int k = 0; k <= kStates; ++k) {
    if (seen[s] >= 0) {
      const uint32_t start = static_cast<uint32_t>(seen[s]);
      const uint32_t length = static_cast<uint32_t>(k) - start;
      if (length > kMaxBlock) return c;
      uint32_t advance = 0;
      int b = s;
      for (uint32_t j = 0; j < length; ++j) {
        c.states[j] = b;
        c.offset[j] = advance;
        advance += t.step[b][0].advance;
        b = t.step[b][0].next;
      }
      // A block's bits must fit the accumulator above the drained bits.
      if (advance == 0 || advance > 17) return c;
      c.start = start;
      c.length = length;
      c.advance = advance;
      c.state = s;
      return c;
    }
    seen[s] = k;
    s = t.step[s][0].next;
  }
  return c;
}

// ScaleRow by bytes; returns the bytes written. Without blocks every byte
// goes through the step table: for the short rows of glyphs, whose starting
// phase changes from one to the next, setting up a phase's block tables
// would cost more than it saves. The output bits collect in
// acc, position 0 at its top bit, count the next new position. At least the
// last bit stays in acc, as a pending merge may still set it.
// Whole white words only move the position: what an output byte gets is
// decided by the positions alone, so the white bits need no shifting.
uint32_t ReduceRow(ByteTable& table, uint32_t phase, const uint8_t* src, uint32_t w, uint8_t* dst,
                   uint32_t capacity, bool blocks = true) {
  const uint32_t bytes = (w + 7) / 8;
  if (bytes == 0) return 0;
  uint64_t acc = 0;
  uint32_t count = 0;
  uint32_t out = 0;
  PreparePhase(table, phase);
  int state = State(phase, false, 0);
  const Cycle& cycle = CycleFor(table, phase);
  auto put = [&](uint8_t v) {
    const ByteStep& s = table.step[state][v];
    acc |= static_cast<uint64_t>(s.bits) << (49 - count);
    count += s.advance;
    state = s.next;
  };
  // Moves 32 bits out while more than 32 are known; false when dst is full.
  auto drain = [&]() {
    while (count > 32) {
      if (capacity - out >= 4) {
        const uint32_t v = __builtin_bswap32(static_cast<uint32_t>(acc >> 32));
        std::memcpy(dst + out, &v, 4);
        out += 4;
      } else {
        for (int k = 0; k < 4; ++k) {
          if (out == capacity) return false;
          dst[out++] = static_cast<uint8_t>(acc >> (56 - 8 * k));
        }
      }
      acc <<= 32;
      count -= 32;
    }
    return true;
  };
  const uint32_t last = bytes - 1;  // the last byte may be cut to w
  uint32_t i = 0;
  if (blocks && cycle.length != 0 && last >= cycle.start + cycle.length) {
    for (; i < cycle.start; ++i) {
      put(src[i]);
      if (!drain()) return out;
    }
    // Blocks: count stays at or under 32 between them, so a block's bits
    // (positions -1 to 16 from its start, placed by the table) shift left
    // into acc.
    if (table.placedPhase != static_cast<int32_t>(phase)) {
      table.placedPhase = static_cast<int32_t>(phase);
      for (uint32_t j = 0; j < cycle.length; ++j)
        for (uint32_t v = 0; v < 256; ++v)
          table.placed[j][v] = static_cast<uint32_t>(table.step[cycle.states[j]][v].bits) << (16 - cycle.offset[j]);
      // As many blocks as leave the word's positions under 32.
      table.groupBlocks = 1;
      if (cycle.length == 3) {
        table.groupBlocks = 4 * cycle.advance <= 32 ? 4 : 2 * cycle.advance <= 32 ? 2 : 1;
        for (uint32_t g = 0; g < table.groupBlocks; ++g)
          for (uint32_t j = 0; j < 3; ++j)
            for (uint32_t v = 0; v < 256; ++v)
              table.groupPlaced[g][j][v] = static_cast<uint64_t>(table.step[cycle.states[j]][v].bits)
                                           << (48 - g * cycle.advance - cycle.offset[j]);
      }
    }
    auto blocks = [&]<uint32_t L, uint32_t G>() {
      const uint32_t advance = cycle.advance;
      auto block = [&]() {
        uint32_t bits = 0;
#pragma GCC unroll 8
        for (uint32_t j = 0; j < L; ++j) bits |= table.placed[j][src[i + j]];
        acc |= static_cast<uint64_t>(bits) << (33 - count);
        count += advance;
        i += L;
        return drain();
      };
      // G blocks as one word: count is at least 1 (a block was placed before),
      // so the position before the first block (a merge) lands in acc.
      auto group = [&]() {
        uint64_t bits = 0;
#pragma GCC unroll 4
        for (uint32_t g = 0; g < G; ++g)
#pragma GCC unroll 3
          for (uint32_t j = 0; j < 3; ++j) bits |= table.groupPlaced[g][j][src[i + 3 * g + j]];
        acc |= bits >> (count - 1);
        count += G * advance;
        i += 3 * G;
        return drain();
      };
      if constexpr (G > 1) {
        if (count == 0 && !block()) return false;
      }
      // Groups of eight blocks: a white group only moves the position, any
      // other is looked up block by block without further white tests.
      while (last - i >= 8 * L) {
        uint64_t any = 0;
        for (uint32_t k = 0; k < L; ++k) {
          uint64_t word;
          std::memcpy(&word, src + i + 8 * k, 8);
          any |= word;
        }
        if (any == 0) {
          count += 8 * advance;
          i += 8 * L;
          if (!drain()) return false;
          continue;
        }
        if constexpr (G > 1) {
#pragma GCC unroll 4
          for (uint32_t k = 0; k < 8; k += G)
            if (!group()) return false;
        } else {
#pragma GCC unroll 8
          for (int k = 0; k < 8; ++k)
            if (!block()) return false;
        }
      }
      while (last - i >= L)
        if (!block()) return false;
      return true;
    };
    bool room = true;
    switch (cycle.length) {
      case 1: room = blocks.template operator()<1, 1>(); break;
      case 2: room = blocks.template operator()<2, 1>(); break;
      case 3:
        room = table.groupBlocks == 4   ? blocks.template operator()<3, 4>()
               : table.groupBlocks == 2 ? blocks.template operator()<3, 2>()
                                        : blocks.template operator()<3, 1>();
        break;
      case 4: room = blocks.template operator()<4, 1>(); break;
      case 6: room = blocks.template operator()<6, 1>(); break;
      default: break;  // other lengths go byte by byte below
    }
    if (!room) return out;
    state = cycle.state;
  }
  while (i < last) {
    if (last - i >= 8) {
      uint64_t word;
      std::memcpy(&word, src + i, 8);
      if (word == 0) {
        count += table.white[state].advance;
        state = table.white[state].next;
        i += 8;
        if (!drain()) return out;
        continue;
      }
      for (uint32_t k = 0; k < 8; ++k) {
        put(src[i + k]);
          if (count > 32 && !drain()) return out;
      }
      i += 8;
      continue;
    }
    put(src[i++]);
    if (!drain()) return out;
  }
  uint8_t v = src[last];
  if ((w & 7) != 0) v = static_cast<uint8_t>(v & (0xFF00 >> (w & 7)));
  put(v);
  if (!drain()) return out;
  while (count > 0 && out < capacity) {
    dst[out++] = static_cast<uint8_t>(acc >> 56);
    acc <<= 8;
    count = count > 8 ? count - 8 : 0;
  }
  return out;
}

// Enlargements whole bytes at a time. Here the rule neither skips nor
// merges: each pixel becomes 1 + repeat positions of its own colour, so what
// a source byte produces depends only on its value and the phase it starts
// in, and the next byte starts two phases on. For each phase and byte value a
// table holds the byte's positions (at most 64), the first at the top bit.
struct ExpandTable {
  int32_t ratio = -1;
  int32_t skip = -1;
  bool usable = false;
  uint32_t advance[6] = {};    // positions per byte, by phase
  uint32_t whiteWord[6] = {};  // positions of eight bytes, by phase
  uint64_t bits[6][256] = {};
};
ExpandTable expandTable;

// The table for an enlargement, or null when the rule skips or merges.
const ExpandTable* ExpansionFor(int32_t ratio, int32_t skipMode) {
  ExpandTable& t = expandTable;
  if (t.ratio == ratio && t.skip == skipMode) return t.usable ? &t : nullptr;
  Bitmap::Rule rules[6];
  Bitmap::RuleTable(ratio, skipMode, rules);
  t.ratio = ratio;
  t.skip = skipMode;
  t.usable = false;
  for (const Bitmap::Rule& r : rules)
    if (r.skip != 0 || r.merge != 0 || r.repeat > 7) return nullptr;
  for (uint32_t phase = 0; phase < 6; ++phase) {
    uint32_t n = 0;
    uint32_t p = phase;
    uint32_t pixelEnds[8];
    for (int i = 0; i < 8; ++i) {
      n += 1u + rules[p].repeat;
      pixelEnds[i] = n;
      p = p == 5 ? 0 : p + 1;
    }
    t.advance[phase] = n;
    for (uint32_t v = 0; v < 256; ++v) {
      uint64_t bits = 0;
      uint32_t start = 0;
      for (int i = 0; i < 8; ++i) {
        const uint32_t end = pixelEnds[i];
        if (v & (0x80u >> i)) {
          // Positions start..end-1 from the top bit.
          const uint32_t length = end - start;
          const uint64_t run = length == 64 ? ~0ull : ((1ull << length) - 1) << (64 - length);
          bits |= run >> start;
        }
        start = end;
      }
      t.bits[phase][v] = bits;
    }
  }
  // A byte leaves the phase two on, so eight bytes take the phases twice
  // round, with the phase four on after them.
  for (uint32_t phase = 0; phase < 6; ++phase) {
    t.whiteWord[phase] = 0;
    for (uint32_t k = 0; k < 8; ++k) t.whiteWord[phase] += t.advance[(phase + 2 * k) % 6];
  }
  t.usable = true;
  return &t;
}

// ScaleRow by bytes for an enlargement; returns the bytes written, as the
// pixel rule stores them: every byte up to the row's last position, none
// past the capacity. The output collects in acc, position 0 at its top bit,
// count positions held.
uint32_t ExpandRow(const ExpandTable& table, uint32_t phase, const uint8_t* src, uint32_t w, uint8_t* dst,
                   uint32_t capacity) {
  const uint32_t bytes = (w + 7) / 8;
  if (bytes == 0) return 0;
  uint64_t acc = 0;
  uint32_t count = 0;
  uint32_t out = 0;
  // Stores the 64 positions held; false when dst is full.
  auto store = [&](uint64_t word) {
    if (capacity - out >= 8) {
      const uint64_t v = __builtin_bswap64(word);
      std::memcpy(dst + out, &v, 8);
      out += 8;
      return true;
    }
    while (out < capacity) {
      dst[out++] = static_cast<uint8_t>(word >> 56);
      word <<= 8;
    }
    return false;
  };
  auto put = [&](uint64_t bits, uint32_t n) {
    acc |= bits >> count;
    const uint32_t held = count;
    count += n;
    if (count < 64) return true;
    const uint64_t full = acc;
    count -= 64;
    acc = held == 0 ? 0 : bits << (64 - held);
    return store(full);
  };
  uint32_t q = phase;
  const uint32_t last = bytes - 1;  // the last byte may be cut to w
  uint32_t i = 0;
  while (i < last) {
    if (last - i >= 8) {
      uint64_t word;
      std::memcpy(&word, src + i, 8);
      if (word == 0) {
        // White: eight bytes of zero positions, which leave the phase four on.
        uint32_t n = table.whiteWord[q];
        q = q >= 2 ? q - 2 : q + 4;
        i += 8;
        if (count + n < 64) {
          count += n;
          continue;
        }
        n -= 64 - count;
        if (!store(acc)) return out;
        acc = 0;
        count = 0;
        for (; n >= 64; n -= 64)
          if (!store(0)) return out;
        count = n;
        continue;
      }
      for (uint32_t k = 0; k < 8; ++k) {
        if (!put(table.bits[q][src[i + k]], table.advance[q])) return out;
        q = q >= 4 ? q - 4 : q + 2;
      }
      i += 8;
      continue;
    }
    if (!put(table.bits[q][src[i]], table.advance[q])) return out;
    q = q >= 4 ? q - 4 : q + 2;
    ++i;
  }
  uint8_t v = src[last];
  if ((w & 7) != 0) v = static_cast<uint8_t>(v & (0xFF00 >> (w & 7)));
  if (!put(table.bits[q][v], table.advance[q])) return out;
  // The positions still held, in whole bytes.
  for (; count > 0 && out < capacity; count = count > 8 ? count - 8 : 0) {
    dst[out++] = static_cast<uint8_t>(acc >> 56);
    acc <<= 8;
  }
  return out;
}

// Reductions 64 output positions at a time with bit gathers. Each output
// position is the OR of at most kMaxTerms neighbouring source pixels, and past
// the first 64 positions every further 64 take the same pixels `stride` source
// bytes on. For a chunk of 64 positions a byte permute gives each of the eight
// 64-bit lanes the eight source bytes its output byte needs, and one bit gather
// per term picks a pixel for each of the 64 positions.
constexpr uint32_t kMaxTerms = 6;
struct ChunkIndex {
  alignas(64) uint8_t lanes[64];             // window byte for lane byte
  alignas(64) uint8_t bits[kMaxTerms][64];  // lane bit for output position, per term
};
struct GatherPlan {
  bool known = false;
  bool usable = false;
  uint32_t stride = 0;   // source bytes per 64 positions
  uint64_t inverse = 0;  // 2^32 / stride, rounded up
  uint32_t back = 0;     // bytes the windows after the first start before c * stride
  uint32_t reach = 0;    // window bytes that any lane reads
  uint32_t terms = 0;
  // Positions after the first 0 .. 2 * stride source bytes.
  uint32_t before[2 * 56 + 1] = {};
  ChunkIndex first;   // positions 0..63, window at source byte 0
  ChunkIndex steady;  // later chunks, window at stride bytes per chunk
};
struct GatherPlans {
  int32_t ratio = -1;
  int32_t skip = -1;
  GatherPlan phases[6];
};
GatherPlans gatherPlans;

bool gVectorRows = platform::Cpu().Avx512Bytes() && platform::Cpu().avx512vbmi && platform::Cpu().avx512bitalg;
const bool gVectorRowsAvailable = gVectorRows;

// The source pixels one output position is the OR of.
struct Sources {
  uint32_t count = 0;
  uint32_t x[kMaxTerms] = {};
};

// Fills the index of chunk c (window at source pixel base, a byte boundary)
// from the sources of each position; false when a lane's pixels do not fit
// its eight bytes of the window.
bool FillChunk(const Sources* sources, uint32_t c, uint32_t base, uint32_t terms, ChunkIndex& index,
               uint32_t& reach) {
  for (uint32_t k = 0; k < 8; ++k) {
    uint32_t lo = UINT32_MAX;
    for (uint32_t p = 0; p < 8; ++p) {
      const Sources& from = sources[64 * c + 8 * k + p];
      for (uint32_t t = 0; t < from.count; ++t) lo = std::min(lo, from.x[t]);
    }
    if (lo == UINT32_MAX || lo < base) return false;
    const uint32_t offset = (lo - base) / 8;  // window byte of the lane's first byte
    if (offset + 8 > 64) return false;
    for (uint32_t i = 0; i < 8; ++i) index.lanes[8 * k + i] = static_cast<uint8_t>(offset + i);
    reach = std::max(reach, offset + 8);
    for (uint32_t p = 0; p < 8; ++p) {
      const Sources& from = sources[64 * c + 8 * k + p];
      for (uint32_t t = 0; t < terms; ++t) {
        const uint32_t x = from.x[std::min(t, from.count - 1)] - base - 8 * offset;
        if (x >= 64) return false;
        // Pixel x of the lane (most significant first in each byte) is bit
        // 8 * (x / 8) + 7 - x % 8; output position p of byte k is mask bit
        // 8 * k + 7 - p.
        index.bits[t][8 * k + 7 - p] = static_cast<uint8_t>(8 * (x / 8) + 7 - x % 8);
      }
    }
  }
  return true;
}

// The positions of a row of `bytes` source bytes (all pixels of its last
// byte count, as in ReduceRow).
uint32_t Positions(const GatherPlan& g, uint32_t bytes) {
  if (bytes <= 2 * g.stride) return g.before[bytes];
  const uint32_t past = bytes - g.stride;
  // past / stride by a multiply: exact below 2^16 as the reciprocal is
  // rounded up by less than one in 2^32 / stride.
  const uint32_t chunks = past < 65536 ? static_cast<uint32_t>((static_cast<uint64_t>(past) * g.inverse) >> 32)
                                       : past / g.stride;
  return g.before[g.stride + past - chunks * g.stride] + 64 * chunks;
}

// Works out the plan for one starting phase from the pixel rule.
const GatherPlan& PlanFor(int32_t ratio, int32_t skip, uint32_t phase) {
  GatherPlans& plans = gatherPlans;
  if (plans.ratio != ratio || plans.skip != skip) {
    plans.ratio = ratio;
    plans.skip = skip;
    for (GatherPlan& g : plans.phases) g.known = false;
  }
  GatherPlan& g = plans.phases[phase];
  if (g.known) return g;
  g = GatherPlan{};
  g.known = true;
  Bitmap::Rule rules[6];
  Bitmap::RuleTable(ratio, skip, rules);
  // 64 positions take 8 * 48 / ratio source pixels: a whole number of bytes
  // for the common reductions.
  if (!Reduces(rules) || ratio <= 0 || 384 % ratio != 0) return g;
  g.stride = 384 / static_cast<uint32_t>(ratio);
  if (g.stride > 56) return g;
  g.inverse = (1ull << 32) / g.stride + 1;
  // The positions each pixel lands on, by the pixel rule, and the positions
  // after each whole number of source bytes.
  constexpr uint32_t kChunks = 6;
  Sources sources[64 * kChunks];
  uint32_t after[4 * 56 + 1] = {};
  const uint32_t pixels = 8 * g.stride * (kChunks + 2);  // past the chunks and the 4 * stride bytes
  uint32_t p = phase, k = 0, n = 0;
  bool m = false;
  for (uint32_t x = 0; x < pixels; ++x) {
    if (x % 8 == 0 && x / 8 <= 4 * g.stride) after[x / 8] = n;
    if (k > 0) {
      --k;
      continue;
    }
    uint32_t pos = n;
    if (m)
      pos = n - 1;
    else
      ++n;
    m = false;
    if (pos < 64 * kChunks) {
      Sources& to = sources[pos];
      if (to.count == kMaxTerms) return g;
      to.x[to.count++] = x;
    }
    const Bitmap::Rule& r = rules[p];
    p = p == 5 ? 0 : p + 1;
    k = r.skip;
    m = r.merge != 0;
  }
  // After the first stride bytes every stride more give 64 more positions.
  for (uint32_t j = 0; j <= 4 * g.stride; ++j) {
    if (j <= 2 * g.stride)
      g.before[j] = after[j];
    else if (after[j] != Positions(g, j))
      return g;
  }
  for (const Sources& from : sources) {
    if (from.count == 0) return g;
    g.terms = std::max(g.terms, from.count);
  }
  // A position may take a pixel of the byte before its chunk's stride.
  uint32_t lo = UINT32_MAX;
  for (uint32_t q = 64; q < 128; ++q) lo = std::min(lo, sources[q].x[0]);
  g.back = lo >= 8 * g.stride ? 0 : (8 * g.stride - lo + 7) / 8;
  if (g.back > g.stride) return g;
  if (!FillChunk(sources, 0, 0, g.terms, g.first, g.reach) ||
      !FillChunk(sources, 1, 8 * (g.stride - g.back), g.terms, g.steady, g.reach))
    return g;
  for (uint32_t c = 2; c < kChunks; ++c) {
    ChunkIndex later{};
    uint32_t reach = 0;
    if (!FillChunk(sources, c, 8 * (c * g.stride - g.back), g.terms, later, reach) ||
        std::memcmp(&later, &g.steady, sizeof later) != 0)
      return g;
  }
  g.usable = true;
  return g;
}

// The 64 positions of one chunk from its source window.
template <uint32_t T>
[[gnu::target("avx512f,avx512bw,avx512vbmi,avx512bitalg")]] inline uint64_t GatherChunk(__m512i lanes,
                                                                                        const __m512i* bits,
                                                                                        __m512i window) {
  const __m512i picked = _mm512_maskz_permutexvar_epi8(~0ull, lanes, window);
  uint64_t v = _mm512_bitshuffle_epi64_mask(picked, bits[0]);
#pragma GCC unroll 6
  for (uint32_t t = 1; t < T; ++t) v |= _mm512_bitshuffle_epi64_mask(picked, bits[t]);
  return v;
}

// ScaleRow by bit gathers for plans of T terms; returns the length up to the
// last non-zero byte.
template <uint32_t T>
[[gnu::target("avx512f,avx512bw,avx512vbmi,avx512bitalg")]] uint32_t GatherRow(const GatherPlan& g,
                                                                               const uint8_t* src, uint32_t w,
                                                                               uint8_t* dst, uint32_t capacity) {
  const uint32_t bytes = (w + 7) / 8;
  if (bytes == 0) return 0;
  const uint32_t outBytes = std::min(capacity, (Positions(g, bytes) + 7) / 8);
  // Source bytes that are read whole: all but a last byte cut by w.
  const uint32_t whole = (w & 7) == 0 ? bytes : bytes - 1;
  __m512i firstBits[T], steadyBits[T];
  for (uint32_t t = 0; t < T; ++t) {
    firstBits[t] = _mm512_load_si512(g.first.bits[t]);
    steadyBits[t] = _mm512_load_si512(g.steady.bits[t]);
  }
  const __m512i firstLanes = _mm512_load_si512(g.first.lanes);
  const __m512i steadyLanes = _mm512_load_si512(g.steady.lanes);
  // Held apart from g: the stores to dst could otherwise be taken to change it.
  const uint32_t stride = g.stride;
  const uint32_t reach = g.reach;
  uint32_t out = 0;
  uint32_t base = 0;
  // Chunks whose window lies wholly in the row and whose output bytes all
  // fit. Only the bytes the lanes read are loaded.
  const __mmask64 window = reach >= 64 ? ~0ull : (1ull << reach) - 1;
  if (whole >= reach && outBytes >= 8) {
    const uint64_t v = GatherChunk<T>(firstLanes, firstBits, _mm512_maskz_loadu_epi8(window, src));
    std::memcpy(dst, &v, 8);
    out = 8;
    base = stride - g.back;
    for (; base + reach <= whole && out + 8 <= outBytes; out += 8, base += stride) {
      const uint64_t u = GatherChunk<T>(steadyLanes, steadyBits, _mm512_maskz_loadu_epi8(window, src + base));
      std::memcpy(dst + out, &u, 8);
    }
  }
  // The rest: windows cut at the row's end, the last byte cut to w, output
  // cut at the capacity.
  const __m512i lastMask = _mm512_set1_epi8(static_cast<char>((w & 7) == 0 ? 0xFF : 0xFF00 >> (w & 7)));
  for (; out < outBytes; out += 8, base = out == 8 ? stride - g.back : base + stride) {
    const uint32_t left = bytes > base ? bytes - base : 0;
    const __mmask64 inRow = left >= 64 ? ~0ull : (1ull << left) - 1;
    __m512i cut = left == 0 ? _mm512_setzero_si512() : _mm512_maskz_loadu_epi8(inRow, src + base);
    if (left - 1 < 64) cut = _mm512_mask_mov_epi8(cut, 1ull << (left - 1), _mm512_and_si512(cut, lastMask));
    const uint64_t v = out == 0 ? GatherChunk<T>(firstLanes, firstBits, cut)
                                : GatherChunk<T>(steadyLanes, steadyBits, cut);
    const uint32_t take = std::min<uint32_t>(8, outBytes - out);
    for (uint32_t i = 0; i < take; ++i) dst[out + i] = static_cast<uint8_t>(v >> 8 * i);
  }
  // A trimmed source row leaves at most a few white bytes at the end.
  return UsedBytes(dst, outBytes);
}

uint32_t GatherRowFor(const GatherPlan& g, const uint8_t* src, uint32_t w, uint8_t* dst, uint32_t capacity) {
  switch (g.terms) {
    case 1: return GatherRow<1>(g, src, w, dst, capacity);
    case 2: return GatherRow<2>(g, src, w, dst, capacity);
    case 3: return GatherRow<3>(g, src, w, dst, capacity);
    case 4: return GatherRow<4>(g, src, w, dst, capacity);
    case 5: return GatherRow<5>(g, src, w, dst, capacity);
    default: return GatherRow<6>(g, src, w, dst, capacity);
  }
}

// The vector plan for a reduction and starting phase, or null; the last one
// asked for is kept, as the rows of one raster graphic share it.
const GatherPlan* VectorPlan(int32_t ratio, int32_t skipMode, int16_t phase) {
  static struct {
    bool known = false;
    int32_t ratio = 0;
    int32_t skip = 0;
    int16_t phase = 0;
    const GatherPlan* plan = nullptr;
  } last;
  if (!last.known || last.ratio != ratio || last.skip != skipMode || last.phase != phase) {
    const GatherPlan& g = PlanFor(ratio, skipMode, PhaseIndex(Bitmap::NormalisePhase(ratio, phase)));
    last = {true, ratio, skipMode, phase, g.usable ? &g : nullptr};
  }
  return last.plan;
}

}  // namespace

namespace {

// The most bytes a row scaled by the byte tables for Scale may take.
constexpr uint32_t kTableRowBytes = 2048;

// The output positions of a row of w pixels by the pixel rule from a phase:
// one for each pixel not merged into the one before, and its repeats.
uint32_t PositionsOf(const Bitmap::Rule rules[6], uint32_t phase, uint32_t w) {
  uint32_t n = 0;
  bool merge = false;
  for (uint32_t x = 0; x < w;) {
    n += merge ? 0 : 1;
    const Bitmap::Rule& r = rules[phase];
    phase = phase == 5 ? 0 : phase + 1;
    n += r.repeat;
    merge = r.merge != 0;
    x += 1u + r.skip;
  }
  return n;
}

}  // namespace

bool Bitmap::RowsFitInPlace(uint32_t w) const {
  // An output row longer than its source row would overwrite source rows
  // before they are read, and a tiled row reads its source once per tile. An
  // enlargement across stores a row's first bytes before it has read the
  // last pixels of them.
  Rule rules[6];
  RuleTable(hRatio, skipMode, rules);
  for (const Rule& r : rules)
    if (r.repeat != 0) return false;
  return (outWidth + 7) / 8 <= (w + 7) / 8 && hRepeat == 1;
}

bool Bitmap::Scale(uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t capacity) {
  hPhase = static_cast<int16_t>(NormalisePhase(hRatio, hPhase));
  vPhase = static_cast<int16_t>(NormalisePhase(vRatio, vPhase));
  uint32_t rowIn = (w + 7) / 8;
  bool inPlace = dst == nullptr || dst == src;
  if (inPlace) {
    dst = src;
    capacity = h * rowIn;
  }
  uint32_t need = OutputSize(w, h);
  Rule hRules[6];
  Rule vRules[6];
  RuleTable(hRatio, skipMode, hRules);
  RuleTable(vRatio, skipMode, vRules);
  const bool rowsFit = !inPlace || RowsFitInPlace(w);
  if (need == 0 || capacity < need || !rowsFit) {
    PrintError("Bitmap::Scale() dst size is not large enough");
    PrintSigned(" siz=", need);
    PrintSigned(" max=", capacity);
    SetExitCode(9);
    outWidth = outHeight = 0;
    return false;
  }

  bool copyRows = mode != kPatterns && hRatio == 48;
  uint32_t vIndex = PhaseIndex(vPhase);
  // Untiled rows of a reduction or an enlargement are scaled by the byte
  // tables into a scratch row, when it is large enough for the most any
  // table writes. A row then ends at its last pixel's positions, whatever
  // the tables add for the white bits past w in its last byte: tableBytes
  // of them (0 when the tables are not used).
  const uint32_t hIndex = PhaseIndex(hPhase);
  alignas(8) uint8_t scratch[kTableRowBytes];
  ByteTable* reduce = nullptr;
  const ExpandTable* expand = nullptr;
  uint32_t tableBits = 0;
  if (!copyRows && hRepeat == 1 && w != 0 &&
      (static_cast<uint64_t>(rowIn) * 8 * static_cast<uint32_t>(hRatio) / 48 + 16) / 8 <= sizeof scratch) {
    if (TableFor(hRatio, skipMode) != nullptr)
      reduce = &byteTable;
    else
      expand = ExpansionFor(hRatio, skipMode);
    if (reduce != nullptr || expand != nullptr) tableBits = PositionsOf(hRules, hIndex, w);
  }
  const uint32_t tableBytes = (tableBits + 7) / 8;
  // Scales a source row into the scratch row; false when it did not make the
  // whole row.
  auto scaleByTable = [&](const uint8_t* in) {
    const uint32_t made = reduce != nullptr ? ReduceRow(*reduce, hIndex, in, w, scratch, sizeof scratch, false)
                                            : ExpandRow(*expand, hIndex, in, w, scratch, sizeof scratch);
    return made >= tableBytes;
  };

  uint8_t* o = dst;
  uint8_t* end = dst + capacity;
  uint32_t rowLength = 0;
  bool mergeRow = false;
  skipCount = mergeNext = repeatCount = 0;
  for (uint32_t j = 0; j < h;) {
    bool orMode = false;
    if (mergeRow) {
      mergeRow = false;
      o -= rowLength;
      orMode = true;
    }
    uint8_t* rowStart = o;
    const uint8_t* in = src + static_cast<size_t>(j) * rowIn;
    uint32_t bits = 0;
    bool full = false;
    // Stores n bytes of a made row at o, or ORs them into the row there.
    auto storeRow = [&](const uint8_t* from, uint32_t n) {
      if (orMode) {
        for (uint32_t i = 0; i < n; ++i) o[i] |= from[i];
      } else {
        std::memmove(o, from, n);
      }
      o += n;
    };
    if (copyRows) {
      uint32_t n = rowIn;
      if (n > static_cast<uint32_t>(end - o)) {
        n = static_cast<uint32_t>(end - o);
        full = true;
      }
      storeRow(in, n);
      bits = w;
    } else if (tableBytes != 0 && tableBytes <= static_cast<uint32_t>(end - o) && scaleByTable(in)) {
      storeRow(scratch, tableBytes);
      bits = tableBits;
    } else {
      RowOut out{o, end, orMode, false, 0, 0};
      Across across{hRules, PhaseIndex(hPhase), false};
      for (uint32_t t = 0; t < hRepeat && !out.full; ++t) ScalePixels(in, w, across, out);
      bits = 8 * static_cast<uint32_t>(out.o - rowStart) + out.b;
      if (!out.full) out.Finish();
      o = out.o;
      full = out.full;
      mergeNext = across.merge;
    }
    if (rowLength == 0) {
      rowLength = static_cast<uint32_t>(o - rowStart);
      if (rowLength == 0) break;
      outWidth = bits;
    }
    if (full) break;

    const Rule& rule = vRules[vIndex];
    vIndex = vIndex == 5 ? 0 : vIndex + 1;
    skipCount = rule.skip;
    mergeNext = rule.merge;
    repeatCount = rule.repeat;
    j += 1u + rule.skip;
    for (uint32_t r = 0; r < rule.repeat; ++r) {
      if (rowLength > static_cast<uint32_t>(end - o)) {
        full = true;
        break;
      }
      std::memcpy(o, o - rowLength, rowLength);
      o += rowLength;
    }
    if (full) break;
    mergeRow = rule.merge != 0;
  }
  outHeight = rowLength == 0 ? 0 : static_cast<uint32_t>(o - dst) / rowLength;
  return true;
}

bool UseVectorRowScaling(bool on) {
  gVectorRows = on && gVectorRowsAvailable;
  return gVectorRowsAvailable;
}

bool VectorRowScalingCovers(int32_t ratio, int32_t skipMode, int16_t phase) {
  return gVectorRows && VectorPlan(ratio, skipMode, phase) != nullptr;
}

uint32_t Bitmap::ScaleRow(const uint8_t* src, uint32_t w, uint8_t* dst, uint32_t capacity) {
  if (gVectorRows) {
    const GatherPlan* plan = VectorPlan(hRatio, skipMode, hPhase);
    if (plan != nullptr) return GatherRowFor(*plan, src, w, dst, capacity);
  }
  if (TableFor(hRatio, skipMode) != nullptr) {
    const uint32_t phase = PhaseIndex(NormalisePhase(hRatio, hPhase));
    return UsedBytes(dst, ReduceRow(byteTable, phase, src, w, dst, capacity));
  }
  if (w != 0) {
    if (const ExpandTable* table = ExpansionFor(hRatio, skipMode)) {
      const uint32_t phase = PhaseIndex(NormalisePhase(hRatio, hPhase));
      return UsedBytes(dst, ExpandRow(*table, phase, src, w, dst, capacity));
    }
  }
  Rule rules[6];
  RuleTable(hRatio, skipMode, rules);
  RowOut out{dst, dst + capacity, false, false, 0, 0};
  Across across{rules, PhaseIndex(NormalisePhase(hRatio, hPhase)), false};
  ScalePixels(src, w, across, out);
  if (!out.full) out.Store();
  return UsedBytes(dst, static_cast<uint32_t>(out.o - dst));
}

namespace {

uint8_t Reverse(uint8_t v) {
  v = static_cast<uint8_t>((v & 0xF0) >> 4 | (v & 0x0F) << 4);
  v = static_cast<uint8_t>((v & 0xCC) >> 2 | (v & 0x33) << 2);
  v = static_cast<uint8_t>((v & 0xAA) >> 1 | (v & 0x55) << 1);
  return v;
}

}  // namespace

bool Bitmap::Rotate(uint8_t* image, uint32_t w, uint32_t h, uint8_t* scratch, uint32_t capacity) {
  if (rotation == 0) return true;
  uint32_t rowIn = (w + 7) / 8;
  uint32_t d;
  uint32_t n;
  int turn = rotation < 0 ? rotation + 4 : rotation;
  if (turn == 2) {
    d = rowIn;
    n = h;
  } else {
    d = (h + 7) / 8;
    n = 8 * rowIn;
  }
  uint64_t size = static_cast<uint64_t>(d) * n;
  if (capacity < size || (turn != 1 && turn != 2 && turn != 3)) {
    SetExitCode(9);
    return false;
  }
  std::memset(scratch, 0, size);
  if (turn == 2) {
    for (uint32_t i = 0; i < size; ++i) scratch[size - 1 - i] = Reverse(image[i]);
  } else {
    // Source pixel (row j, column c) goes to row n - 1 - c, column j for a
    // quarter turn counter-clockwise (1), to row c, column 8d - 1 - j for
    // one clockwise (3). Eight rows by eight columns at a time: the block's
    // bytes transposed give each output byte, whose bits are the block's
    // rows in order (1) or reversed (3). Rows past h are white.
    for (uint32_t jb = 0; jb < d; ++jb) {
      const uint32_t rows = std::min<uint32_t>(8, h - 8 * jb);
      const uint8_t* block = image + static_cast<size_t>(8 * jb) * rowIn;
      for (uint32_t cb = 0; cb < rowIn; ++cb) {
        const uint64_t x = GatherRowBytes(block + cb, rowIn, rows);
        if (x == 0) continue;
        const uint64_t y = TransposeBits8(x);
        for (uint32_t k = 0; k < 8; ++k) {
          const uint8_t column = static_cast<uint8_t>(y >> (56 - 8 * k));
          if (turn == 1)
            scratch[static_cast<size_t>(n - 1 - (8 * cb + k)) * d + jb] = column;
          else
            scratch[static_cast<size_t>(8 * cb + k) * d + (d - 1 - jb)] = Reverse(column);
        }
      }
    }
  }
  std::memcpy(image, scratch, size);
  outHeight = n;
  outWidth = 8 * d;
  return true;
}
