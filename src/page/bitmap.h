// The integer bitmap scaler and rotator.
//
// Everything that arrives at another resolution than the page's is resampled
// here: raster rows, downloaded bitmap characters, user patterns and kit
// characters rendered for fax standard mode. A ratio r means r output pixels
// per 48 source pixels; each implemented ratio is a small per-pixel rule that
// repeats, merges (ORs) or skips source pixels according to a running phase.
// Merging keeps thin black lines when reducing; skipping drops pixels. The same
// rules work across (pixels) and down (rows).
//
// Bitmaps are rows of whole bytes, most significant bit leftmost, 1 = black;
// a row of w bits occupies (w + 7) / 8 bytes.
#pragma once

#include <cstdint>
#include <cstring>

// The length of the n bytes at row up to and including the last non-zero
// one (0 when all are zero): rows often end in long white stretches, so the
// bytes are looked at eight at a time from the end.
inline uint32_t UsedBytes(const uint8_t* row, uint32_t n) {
  while (n >= 8) {
    uint64_t word;
    std::memcpy(&word, row + n - 8, 8);
    // The highest byte of the word is the last of the eight.
    if (word != 0) return n - static_cast<uint32_t>(__builtin_clzll(word)) / 8;
    n -= 8;
  }
  while (n > 0 && row[n - 1] == 0) --n;
  return n;
}

// Output pixels per 48 source pixels when going from one resolution to another
// (300 to 200 dpi gives 32, 200 to 300 gives 72). A zero source resolution
// gives 48 (no scaling).
int32_t ScaleRatio(uint16_t from, uint16_t to);

// Row reductions use the processor's bit gathers where it has them; off,
// every row takes the byte-table path, which gives the same bytes. Returns
// whether the processor has them (so tests can compare both paths).
bool UseVectorRowScaling(bool on);
// Whether ScaleRow now takes the vector path for this reduction.
bool VectorRowScalingCovers(int32_t ratio, int32_t skipMode, int16_t phase);

class Bitmap {
 public:
  enum : int32_t { kKitChars = 1, kSoftFontChars = 2, kPatterns = 3, kRasterRows = 4 };
  // Outputs of this size or more are refused (the 256 KB limit).
  static constexpr uint32_t kMaxOutput = 262141;

  explicit Bitmap(int32_t mode);

  // Sizes the output of Scale for a source of w bits by h rows: sets outWidth,
  // outHeight and hRepeat and returns the bytes needed, or 0 (with the message
  // and exit code 9) when that reaches kMaxOutput.
  uint32_t OutputSize(uint32_t w, uint32_t h);
  // After OutputSize: whether the rows of a w-bit source can be scaled over
  // the source itself (each row no longer than its source row, untiled, not
  // enlarged across). The whole output must fit the source's bytes too.
  bool RowsFitInPlace(uint32_t w) const;

  // Scales the w x h source into dst (dst null: over src, which then must hold
  // the output and needs no row longer than a source row). true on success;
  // outWidth and outHeight describe the result, the phases are unchanged.
  bool Scale(uint8_t* src, uint32_t w, uint32_t h, uint8_t* dst, uint32_t capacity);

  // Scales one row across only. Returns the output length up to and including
  // its last non-zero byte (0 when white); hPhase is unchanged.
  uint32_t ScaleRow(const uint8_t* src, uint32_t w, uint8_t* dst, uint32_t capacity);

  // Turns the image by `rotation` quarter turns (1 or -3 counter-clockwise,
  // 3 or -1 clockwise, 2 or -2 half turn) through the scratch area; the result
  // replaces the image, which must hold d * n bytes (see outWidth/outHeight).
  bool Rotate(uint8_t* image, uint32_t w, uint32_t h, uint8_t* scratch, uint32_t capacity);

  int32_t mode;
  int32_t hRatio = 48;
  int16_t hPhase = 0;
  int32_t vRatio = 48;
  int16_t vPhase = 0;
  uint32_t hRepeat = 1;
  int16_t rotation = 0;
  int32_t skipMode;
  uint32_t outWidth = 0;
  uint32_t outHeight = 0;
  // Decisions of the last per-pixel rule.
  int32_t skipCount = 0;
  int32_t mergeNext = 0;
  int32_t repeatCount = 0;

  // One rule decision; the rules repeat every six phases.
  struct Rule {
    uint8_t skip;
    uint8_t merge;
    uint8_t repeat;
  };
  // The rules of one ratio for phases 0..5 (skip mode as given).
  static void RuleTable(int32_t ratio, int32_t skipMode, Rule table[6]);
  // The phase as used before scaling: phases outside 0..29999 are reduced.
  static int32_t NormalisePhase(int32_t ratio, int32_t phase);

 private:
  void Fail();
};
