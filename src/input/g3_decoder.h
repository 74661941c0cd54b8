// The CCITT Group 3 one-dimensional (Modified Huffman) decoder behind GP3
// input and TIFF Class F input. It turns coded rows into bit rows (1 = black,
// most significant bit leftmost) and hands them to a sink row by row; a page
// ends at RTC, when the rows allowed for the page are used up, or when the
// input ends.
//
// The decoder reads its bytes straight from the window of a G3Source (the
// Reader's buffer, or memory in tests), so the hot loop never calls out per
// byte; it keeps up to eight bytes of look-ahead in a bit accumulator.
#pragma once

#include <cstdint>

// Special results of the run decoders.
enum : uint32_t {
  G3_EOL = 0xFFFF,
  G3_INVALID = 0xFFF2,
  G3_END = 0xFFF1,
};

// Where the decoder's bytes come from: [next, end) are buffered bytes that the
// decoder consumes by advancing next.
class G3Source {
 public:
  virtual ~G3Source() = default;
  // Called with next == end: makes further bytes visible. false at the end of
  // the input (or of the current segment, see NextSegment).
  virtual bool Refill() = 0;
  // Makes the window hold at least n bytes when the input still has them.
  virtual void Ensure(uint16_t n) = 0;
  // After Refill failed: moves on to the next segment of the same page (the
  // next strip of a TIFF image). false when there is none.
  virtual bool NextSegment() { return false; }

  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
};

// Where decoded rows go: a cursor that only moves down.
class G3Sink {
 public:
  virtual ~G3Sink() = default;
  // ORs the first n bytes of row into the current row. false on failure (the
  // sink has reported it).
  virtual bool PutRow(const uint8_t* row, uint16_t n) = 0;
  virtual void DownRows(int32_t rows) = 0;
};

struct G3Options {
  uint16_t rowBytes = 210;     // page row length; black beyond it is dropped
  bool lsbFirst = false;       // bytes carry their first bit in bit 0
  bool inverted = false;       // runs of the white code are black (min-is-black)
  bool doubleRows = false;     // standard resolution: every row is placed twice
  bool resync = false;         // after an invalid code, look for the next EOL
  bool dce = false;            // length-prefixed row records (see g3_decoder.cpp)
  const uint8_t* blankRow = nullptr;  // coded blank row + EOL, most significant bit first
  uint8_t blankLength = 0;            // 0: no fast blank-row skip
};

enum class G3End {
  Rtc,        // six EOLs in a row
  RowsDone,   // the rows allowed for the page are used up
  InputEnd,   // the input ended
  Separator,  // the page separator of the DCE variant
  Invalid,    // an invalid code (decoding without resynchronisation)
  Failed,     // the sink failed
};

// Coded images of a blank row followed by an EOL that ends on a byte
// boundary, most significant bit first: 1728 white pixels (200 dpi pages) and
// 2528 (300 dpi pages).
extern const uint8_t kG3BlankRow200[4];
extern const uint8_t kG3BlankRow300[4];
// The DCE variant: the record of a blank row, and the page separator (that
// record followed by the variant's header).
extern const uint8_t kG3DceBlankRecord[5];
extern const uint8_t kG3DceSeparator[8];
extern const uint8_t kG3DceHeader[3];

// Whether assembled rows are turned into pixels eight words at a time
// (when the processor can); false turns the plain path on, for tests.
// Returns whether the vector path exists.
bool UseVectorRowRender(bool on);

class G3Decoder {
 public:
  static constexpr uint16_t kRowBufferSize = 5120;

  // Forgets buffered bits: a new file, or a new strip.
  void Reset() {
    acc_ = 0;
    nbits_ = 0;
  }
  // Decodes one page from the source's window onward. rowsLeft is the number
  // of rows the page may still take and is decreased per row (blank rows
  // included). The sink's cursor is left below the last row of the page.
  G3End DecodePage(G3Source& source, G3Sink& sink, const G3Options& options, uint32_t& rowsLeft);

  // Rows counted on the page just decoded.
  uint32_t RowsCounted() const { return rowsCounted_; }
  // Whole bytes taken from the source but not yet decoded.
  uint16_t BufferedBytes() const { return static_cast<uint16_t>(nbits_ / 8); }

 private:
  uint32_t WhiteRun();
  uint32_t BlackRun();
  uint32_t Run(const uint16_t* table);
  uint32_t SkipFill();
  bool Resync();
  void Top();
  bool Window();
  bool PeekByte(int i, uint8_t& b);
  void DropBytes(int n);
  void PaintBlack(uint32_t from, uint32_t count);
  void RenderRow();
  void ClearEdges();
  void FastRuns(bool paintWhiteCode);
  bool EmitRow();
  bool FlushDown();
  int SkipBlankRows(uint32_t& rowsLeft);
  int DceRecordStart(uint32_t& rowsLeft);
  void DceRecordEnd();

  // Bit reader: the next bit is bit 63 of acc_; nbits_ bits are valid and
  // the bits below them are 0.
  uint64_t acc_ = 0;
  int nbits_ = 0;
  const uint8_t* p_ = nullptr;
  const uint8_t* e_ = nullptr;
  const uint8_t* map_ = nullptr;
  G3Source* source_ = nullptr;
  G3Sink* sink_ = nullptr;
  const G3Options* options_ = nullptr;
  bool limited_ = false;  // reading inside a DCE record
  uint32_t limitLeft_ = 0;

  // Row assembly. A black run flips the colour at its first pixel and at the
  // pixel after it: edges_ holds those flips (pixel x in bit 63 - x % 64 of
  // word x / 64), and the row's pixels come from them, by a running XOR,
  // when the row is complete. Two flips a run cost less than setting its
  // bits, which takes a few branches on where the run starts and ends.
  uint32_t rowBits_ = 0;    // bits of the page row
  uint32_t position_ = 0;   // bit position in the row
  uint16_t usedBytes_ = 0;  // bytes of the row that hold black
  uint32_t runs_ = 0;       // runs decoded since the last EOL
  uint32_t rowsCounted_ = 0;
  int32_t pendingDown_ = 0;
  // The flips at the runs' starts, then those after their ends, each with
  // one word more than the row (a run that ends at the row's last pixel
  // flips the pixel after it). Two lists keep a run's two flips from
  // waiting on each other when they fall in the same word.
  uint64_t edges_[2 * (kRowBufferSize / 8 + 1)] = {};
  uint8_t row_[kRowBufferSize] = {};
};
