// DCX input: a table of up to 1023 page offsets, each page a PCX image.
#include <cstring>

#include "driver/messages.h"
#include "driver/pool.h"
#include "input/image_common.h"
#include "input/image_reader.h"

namespace {
// Walks the pages of a DCX document over repeated calls of DcxParse. The first call reads and
// checks the header and sets IR_STARTED; later calls seek to the next page and let PcxPage read
// it. gHeader and gPageCount carry the position between calls, so only one document can be open at
// a time; a null gHeader marks its end.
const char kPrefix[] = "DCX - ";
constexpr uint32_t kHeaderBytes = 4096;
constexpr uint32_t kSignature = 0x3ADE68B1;
constexpr uint32_t kEntries = kHeaderBytes / 4 - 1;

// The header block (from the pool) and the number of pages read so far.
uint8_t* gHeader = nullptr;
uint32_t gPageCount = 0;

uint32_t Entry(uint32_t index) {
  // A full table has no closing zero, so the entry after number 1022 counts as zero and ends the
  // document.
  if (index >= kEntries) return 0;
  const uint8_t* p = gHeader + 4 * (index + 1);
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void FreeHeader() {
  if (gHeader != nullptr) gPool.Free(gHeader, kHeaderBytes);
  gHeader = nullptr;
}

int ReadHeader(Reader& reader) {
  gHeader = nullptr;
  gPageCount = 0;
  gHeader = static_cast<uint8_t*>(gPool.Alloc(kHeaderBytes));
  if (gHeader == nullptr) {
    SetExitCode(40);
    return image::Fail(kPrefix, "Allocating memory for header.");
  }
  if (!reader.Read(gHeader, kHeaderBytes)) {
    FreeHeader();
    if (GetExitCode() != 0) return 0;
    return image::Fail(kPrefix, "Reading header.");
  }
  uint32_t signature = gHeader[0] | static_cast<uint32_t>(gHeader[1]) << 8 |
                       static_cast<uint32_t>(gHeader[2]) << 16 | static_cast<uint32_t>(gHeader[3]) << 24;
  if (signature != kSignature) {
    FreeHeader();
    return image::Fail(kPrefix, "Invalid image file.");
  }
  reader.flags |= image::IR_STARTED;
  return 1;
}
}  // namespace

int DcxParse(Reader& reader) {
  if ((reader.flags & image::IR_STARTED) == 0) return ReadHeader(reader);
  if (gHeader == nullptr) return 2;
  uint32_t offset = Entry(gPageCount);
  ++gPageCount;
  if (offset == 0) {
    FreeHeader();
    return 2;
  }
  // gPageCount already points at the following page, so a zero there means this page is the last.
  bool last = Entry(gPageCount) == 0;
  if (reader.Seek(0, offset) < 0 || GetExitCode() != 0) {
    FreeHeader();
    return 0;
  }
  int result = PcxPage(reader, true, last);
  if (result == 0) FreeHeader();
  return result;
}
