// The CCITT fax row encoder shared by the GP3, GP4, TIFF and PDF writers.
//
// Rows come in the Page's form (1 bit per pixel, leftmost pixel in the most
// significant bit, 1 = black) and leave as Modified Huffman rows (T.4
// one-dimensional, each row byte-aligned, optionally ended by a byte-aligned
// EOL) or as T.6 two-dimensional rows coded against the previous row, whose
// bits run on from row to row.
#pragma once

#include <cstdint>

#include "output/fax_changes.h"

class FaxEncoder {
 public:
  static constexpr uint16_t kMaxWidth = 5056;
  // Returned by EncodeRow when a row cannot be coded.
  static constexpr uint16_t kFailed = 0x8000;
  // The longest coded row: every pixel costs at most 12 bits in either mode.
  static constexpr uint32_t kOutSize = kMaxWidth * 2 + 64;

  // One-dimensional coding; eolPerRow ends every row with a byte-aligned
  // EOL, after extraFill more zero bytes.
  void Init1D(uint16_t width, bool lsb, bool eol, uint8_t fill);
  // Two-dimensional coding without EOL codes.
  void Init2D(uint16_t width, bool lsb);
  // A new page: no pending bits, and an all-white reference row.
  void StartPage();

  // Codes one row of n bytes. Returns the number of complete bytes now in
  // out, or a value with kFailed set when the row cannot be coded.
  uint16_t EncodeRow(const uint8_t* bytes, uint16_t n);
  // Codes an all-white row: one-dimensional, the pre-coded row; two-
  // dimensional, one V0 bit when the previous row was white too.
  uint16_t EncodeWhiteRow();
  // Completes the pending byte with 1 bits and puts it in out (FF when no bits
  // are pending). Returns 1.
  uint16_t FlushBits();
  // Completes a pending byte with 0 bits and puts it in out. Returns the
  // bytes placed: 0 when nothing was pending.
  uint16_t PadBits();

  uint16_t lineWidth = 1728;
  bool lsbFirst = false;
  bool twoDimensional = false;
  bool eolPerRow = false;
  uint8_t extraFill = 0;
  uint8_t pendingByte = 0;   // pending bits, right-aligned
  uint8_t pendingBits = 0;   // 0..7
  uint8_t out[kOutSize];     // the coded bytes of the last call
  // How rows become lists of changes: the fastest this processor runs (any
  // other gives the same lists).
  ChangeFinder finder = ChangeFinderBest();

 private:
  void Init(uint16_t width, bool lsb);
  // Makes current the list of the changing elements of the row of n bytes,
  // cut or padded with white to lineWidth.
  void FindChanges(const uint8_t* bytes, uint16_t n);
  // Codes current one-dimensionally.
  uint16_t Code1D();
  // The same for a row no wider than the run tables reach, coded straight
  // in the least-significant-bit-first order.
  uint16_t Code1DLsb();
  // Codes current two-dimensionally against reference.
  uint16_t Code2D();
  // Ends a one-dimensional row whose last byte held used bits (0: none) at
  // p: the EOL when rows have one, its 1 bit as eolOne in the row's bit
  // order. Returns the new end.
  uint8_t* EndRow(uint8_t* p, uint32_t used, uint8_t eolOne);
  uint16_t Finish(uint8_t* end);
  // Puts the sentinels behind both lists' ends and empties them.
  void ResetLists();

  // One-dimensional: the pre-coded white row, nullptr when there is none.
  const uint8_t* whiteRow = nullptr;
  uint16_t whiteLength = 0;
  // The changing elements of the previous row and of this one; they trade
  // buffers after each two-dimensional row. Where the lists fall within a
  // page of memory changes the speed of the coders (text and raster pages
  // to G4 ran 4 to 8 % slower when other static data grew and moved them
  // 2 KB on): they start a page, where they ran fastest, and stay there.
  ChangeList reference{};
  ChangeList current{};
  alignas(4096) uint16_t lists[2][kChangeListFront + kMaxWidth + kChangeListBack];
  uint32_t currentBuffer = 0;  // the lists buffer of current
};

extern FaxEncoder gFaxEncoder;

// The pre-coded one-dimensional all-white row of a line width (1728, 2528 or
// 5056), ending with a byte-aligned EOL; without EOLs the last byte is left
// off. Sets bytes and length; false for any other width.
bool PrecodedWhiteRow(uint16_t lineWidth, bool lsbFirst, bool withEol, const uint8_t*& bytes,
                      uint16_t& length);
