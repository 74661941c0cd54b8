// Helpers for the Group 3 decoder tests: an in-memory byte source, a sink
// that collects the rows into an image, and a small Modified Huffman encoder
// for hand-made streams (real-tool files are what check the code tables).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "input/g3_decoder.h"
#include "input/g3_tables.h"

namespace g3test {

class MemorySource : public G3Source {
 public:
  explicit MemorySource(const std::vector<uint8_t>& data) {
    next = data.data();
    end = data.data() + data.size();
  }
  bool Refill() override { return false; }
  void Ensure(uint16_t) override {}
};

// Rows by page row; the cursor starts at row 0.
class ImageSink : public G3Sink {
 public:
  explicit ImageSink(uint16_t rowBytes) : rowBytes_(rowBytes) {}
  bool PutRow(const uint8_t* row, uint16_t n) override {
    if (fail) return false;
    if (cursor < 0) return true;
    if (rows.size() <= static_cast<size_t>(cursor)) rows.resize(cursor + 1, std::vector<uint8_t>(rowBytes_, 0));
    for (uint16_t i = 0; i < n && i < rowBytes_; ++i) rows[cursor][i] |= row[i];
    ++puts;
    return true;
  }
  void DownRows(int32_t n) override { cursor += n; }
  bool Black(int32_t y, uint32_t x) const {
    if (y < 0 || static_cast<size_t>(y) >= rows.size()) return false;
    return (rows[y][x / 8] >> (7 - x % 8)) & 1;
  }
  std::vector<std::vector<uint8_t>> rows;
  int32_t cursor = 0;
  int puts = 0;
  bool fail = false;

 private:
  uint16_t rowBytes_;
};

// Writes codes most significant bit first.
class BitWriter {
 public:
  void Bits(const char* bits) {
    for (const char* c = bits; *c; ++c) Bit(*c == '1');
  }
  void Bit(bool one) {
    if (count_ % 8 == 0) bytes.push_back(0);
    if (one) bytes.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  void Zeros(int n) {
    for (int i = 0; i < n; ++i) Bit(false);
  }
  void Eol() { Bits("000000000001"); }
  // Fill so that the next EOL ends on a byte boundary, then the EOL.
  void AlignedEol() {
    while ((count_ + 12) % 8 != 0) Bit(false);
    Eol();
  }
  void Run(bool black, uint32_t run) {
    const G3Code* codes = black ? kG3BlackCodes : kG3WhiteCodes;
    int count = black ? kG3BlackCodeCount : kG3WhiteCodeCount;
    while (run >= 64) {
      uint32_t make = run > 2560 ? 2560 : run / 64 * 64;
      for (int i = 0; i < count; ++i)
        if (codes[i].run == make && (make >= 64)) {
          Bits(codes[i].bits);
          break;
        }
      run -= make;
    }
    for (int i = 0; i < count; ++i)
      if (codes[i].run == run) {
        Bits(codes[i].bits);
        break;
      }
  }
  // One row from alternating run lengths, starting white.
  void Row(const std::vector<uint32_t>& runs) {
    for (size_t i = 0; i < runs.size(); ++i) Run(i % 2 == 1, runs[i]);
  }
  void Rtc() {
    for (int i = 0; i < 6; ++i) Eol();
  }
  std::vector<uint8_t> bytes;

 private:
  uint64_t count_ = 0;
};

}  // namespace g3test
