// The PCX page image shared by the PCX and DCX writers: the 128-byte header
// and the run-length coded rows of one page. PCX pixels are the inverse of
// the page bits (PCX 1 = white).
#pragma once

#include <cstdint>

class Writer;

class PcxCoder {
 public:
  // Writes the page that the Page's read-out delivers (StartReadOut done)
  // at the writer's position. true on success.
  bool WritePage(Writer& writer);

  // Codes count bytes of the page value (1 = black) as PCX runs into out;
  // returns the bytes written (at most 2 x count).
  static uint32_t CodeRun(uint8_t value, uint32_t count, uint8_t* out);
  // Codes one row of n page bytes; returns the bytes written.
  static uint32_t CodeRow(const uint8_t* row, uint32_t n, uint8_t* out);

 private:
  uint8_t whiteRow[24] = {};  // the coded all-white row
  uint16_t whiteLength = 0;
  uint16_t whiteBytes = 0;    // the row width it was built for
};
