// The Reader: the program's single input object. It buffers the input file,
// serves bytes to the parser of the input format, parses PCL value fields,
// redirects input into macro, overlay, control and included files (at most
// three deep), and hands finished pages to the Writer.
#pragma once

#include <cstdint>

#include "driver/fraction.h"
#include "driver/pool.h"

class Reader;
// A parse function returns 0 (stop), 1 (call again) or 2 (input finished).
using ParseFn = int (*)(Reader&);

class Reader : public PoolUser {
 public:
  // Bits of flags owned by the Reader; the others belong to the PCL parser.
  enum : uint16_t {
    RD_MACRO = 0x0020,
    RD_POPPED = 0x0040,
    RD_OVERLAY = 0x0080,
    RD_LENT = 0x8000,
  };
  static constexpr int kMaxDepth = 3;
  static constexpr uint16_t kDefaultBufferSize = 16384;

  Reader();
  ~Reader() override;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool IsOpen() const { return handle >= 0; }

  bool Run();
  // What Run checks between two calls of the parse function before it makes
  // the next: no exit code set and no included file ended. Parsers that take
  // several items in one call check it between them.
  bool GoesOn() const;
  bool EndPage(int last);

  bool GetByte(uint8_t& b) {
    if (available == 0 && !Fill()) return false;
    b = *cursor++;
    --available;
    return true;
  }
  bool SkipByte() {
    uint8_t b;
    return GetByte(b);
  }
  void UnreadByte() {
    --cursor;
    ++available;
  }
  bool PeekAt(uint8_t& b, uint16_t n);
  bool Skip(uint32_t n);
  bool Read(void* dst, uint32_t n);
  bool RePosition(uint16_t n);
  long long Seek(int origin, long long offset);
  void GetValue();
  bool PushInput(const char* path);
  bool Fill();
  uint8_t* LendBuffer(uint16_t& size);
  bool Rebase() override;

  // The byte the cursor points at, when one is buffered.
  const uint8_t* Cursor() const { return cursor; }

  uint16_t flags = 0;
  int handle = -1;
  int32_t fileSize = 1;
  int32_t consumed = 0;
  uint16_t bufferHandle = 0;
  uint16_t bufferSize = 0;
  uint8_t* buffer = nullptr;
  uint16_t available = 0;
  uint8_t* cursor = nullptr;
  int32_t atEnd = 0;
  uint16_t depth = 0;
  int saved[kMaxDepth] = {-1, -1, -1};
  ParseFn parse = nullptr;
  int16_t valueInt = 0;
  Fraction value;

 private:
  bool AllocateBuffer();
  bool ReadFailed();
  uint32_t allocatedSize = 0;  // the size the pool block was allocated with
};

extern Reader* gReader;
