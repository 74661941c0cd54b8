// libFuzzer target: the Group 3 decoder alone, over memory, with the options
// taken from the first input byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/g3_decoder.h"

namespace {
class Source : public G3Source {
 public:
  Source(const uint8_t* data, size_t size) {
    next = data;
    end = data + size;
  }
  // The whole input already lies between next and end, so there is nothing more to fetch.
  bool Refill() override { return false; }
  void Ensure(uint16_t) override {}
};

class Sink : public G3Sink {
 public:
  bool PutRow(const uint8_t* row, uint16_t n) override {
    // Reading each of the n bytes lets a memory checker catch a row shorter than n.
    for (uint16_t i = 0; i < n; ++i) sum += row[i];
    return true;
  }
  void DownRows(int32_t rows) override { cursor += rows; }
  uint32_t sum = 0;
  int64_t cursor = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // One decoder serves all inputs, so the Reset below has to clear what the previous input left.
  static G3Decoder decoder;
  G3Options options;
  uint8_t bits = data[0];
  options.rowBytes = (bits & 1) ? 315 : 210;
  options.lsbFirst = (bits & 2) != 0;
  options.inverted = (bits & 4) != 0;
  options.doubleRows = (bits & 8) != 0;
  options.resync = (bits & 16) != 0;
  options.dce = (bits & 32) != 0;
  // Bit 0 also chose the width: 315 bytes go with kG3BlankRow300, 210 with kG3BlankRow200.
  options.blankRow = (bits & 1) ? kG3BlankRow300 : kG3BlankRow200;
  options.blankLength = 4;
  decoder.Reset();
  Source source(data + 1, size - 1);
  Sink sink;
  // A one-byte input leaves the source empty, so no page is decoded.
  for (int page = 0; page < 4 && source.next < source.end; ++page) {
    uint32_t rows = 3000;
    G3End end = decoder.DecodePage(source, sink, options, rows);
    if (end != G3End::Rtc && end != G3End::RowsDone && end != G3End::Separator) break;
  }
  return 0;
}
