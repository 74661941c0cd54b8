// A one-bit PCX fax image ORed onto the page, dot for dot, at a position
// chosen by a placement letter: the -z/-Z page image and the images that
// "+PCX" strings in the print data name.
#include <algorithm>
#include <cstring>

#include "driver/messages.h"
#include "page/page.h"
#include "platform/file.h"

namespace {

constexpr uint16_t kHeaderSize = 128;
constexpr uint16_t kRowBufferSize = 350;  // the longest row accepted (bytes per line)

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsPcxName(const char* name) {
  const char* dot = nullptr;
  for (const char* p = name; *p != '\0'; ++p) {
    if (platform::IsSeparator(*p)) {
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  if (dot == nullptr || std::strlen(dot) != 4) return false;
  for (int i = 0; i < 3; ++i) {
    char c = static_cast<char>(dot[1 + i] & ~0x20);
    if (c != "PCX"[i]) return false;
  }
  return true;
}

// A failure that is not the operating system's: the report shows no stale
// error number.
bool RefuseImage(const char* message, const char* name) {
  PrintPair("", message);
  SetExitCode(67);
  platform::SetLastError(0);
  return ReportOsError(name);
}

// The run-length coded data after the header, read in blocks through the
// shared scratch buffer.
class PcxData {
 public:
  explicit PcxData(int fd) : fd_(fd) {}
  // False at the end of the file or on a read error (failed() tells which).
  bool Next(uint8_t& b) {
    if (pos_ == length_) {
      long n = platform::Read(fd_, scratchBuffer, sizeof scratchBuffer);
      if (n < 0) failed_ = true;
      if (n <= 0) return false;
      length_ = static_cast<uint16_t>(n);
      pos_ = 0;
    }
    b = scratchBuffer[pos_++];
    return true;
  }
  bool failed() const { return failed_; }
  uint16_t used() const { return length_; }

 private:
  int fd_;
  uint16_t pos_ = 0;
  uint16_t length_ = 0;
  bool failed_ = false;
};

}  // namespace

bool Page::OverlayPcx(const char* name, char letter) {
  // Only PCX files are opened, and only plain files: the name may come from
  // the print data, which must not make the run read a device or other files.
  if (!IsPcxName(name)) return RefuseImage("\nIgnoring unacceptable PCX file image ", name);
  platform::File file(platform::OpenReadRegular(name));
  if (!file.IsOpen()) return FileError("opening PCX file ", 67, name);

  uint8_t header[kHeaderSize];
  long got = platform::Read(file.fd(), header, kHeaderSize);
  if (got != kHeaderSize) {
    PrintError("reading PCX header in file ");
    SetExitCode(67);
    if (got >= 0) platform::SetLastError(0);
    return ReportOsError(name);
  }
  const uint16_t bytesPerLine = Word(header + 66);
  if (header[0] != 10 || header[3] != 1 || header[65] != 1 || bytesPerLine > kRowBufferSize) {
    return RefuseImage("\nIgnoring unacceptable PCX file image ", name);
  }
  const uint16_t width = static_cast<uint16_t>(Word(header + 8) - Word(header + 4) + 1);
  const uint16_t height = static_cast<uint16_t>(Word(header + 10) - Word(header + 6) + 1);
  const uint32_t fullRow = (static_cast<uint32_t>(width) + 7) / 8;
  // A header that claims more pixels than a line can hold draws what the
  // line holds.
  const uint16_t rowLength = static_cast<uint16_t>(std::min<uint32_t>(fullRow, kRowBufferSize));
  const uint8_t lastBits = fullRow == rowLength ? static_cast<uint8_t>(width % 8) : 0;

  // The file data pass through the scratch buffer: a character image kept
  // there is given up first.
  if (gScratchGlyphInvalidate != nullptr) gScratchGlyphInvalidate();

  const int32_t savedX = X;
  const int32_t savedY = Y;
  const bool pushed = PushCursor();
  // With the stack full, PutRaster would find no slot either and draw
  // nothing: the top entry is kept aside meanwhile, so drawing goes on.
  const bool borrowed = !pushed && stackDepth > 0;
  int32_t keptX = 0, keptY = 0;
  if (borrowed) {
    --stackDepth;
    keptX = stackX[stackDepth];
    keptY = stackY[stackDepth];
  }
  PageEnvironment* const savedEnvironment = environment;
  environment = &currentEnv;
  const uint8_t direction = environment->direction;
  const bool upright = letter == 'P' || letter == 'Z';
  if (upright && direction != 0) {
    // X and Y are physical, so the cursor keeps its place on the page.
    environment->direction = 0;
    if (letter == 'P') {
      if (direction == 1 || direction == 2) DownRows(-static_cast<int32_t>(height));
      if (direction == 3 || direction == 2) MoveXDots(-static_cast<int32_t>(width));
    }
  }

  const int32_t left = environment->leftMargin;
  const int32_t right = environment->rightMargin;
  int32_t x = 0;
  switch (letter) {
    case 'T':
      SetY(0);
      [[fallthrough]];
    case 'C':
      x = std::max<int32_t>(left + right - width, 0) / 2;
      break;
    case 'L': x = left; break;
    case 'R': x = std::max<int32_t>(right - width, 0); break;
    case 'Z':
      SetY(0);
      x = 0;
      break;
    default: x = GetX(); break;  // 'H' and 'P'
  }
  // Whole bytes on the page: to the nearer multiple of 8, halves down.
  const int32_t rest = x % 8;
  x = rest <= 4 ? x - rest : x - rest + 8;
  SetX(x);

  uint8_t row[kRowBufferSize] = {};
  PcxData data(file.fd());
  bool ok = true;
  for (uint32_t line = 0; ok && line < height; ++line) {
    uint32_t g = 0;  // write position in the row
    uint32_t f = 0;  // end of the last non-white run
    bool ended = false;
    while (g < bytesPerLine) {
      uint8_t b;
      if (!data.Next(b)) {
        ended = true;
        break;
      }
      uint32_t count = 1;
      if (b >= 192) {
        count = b & 0x3F;
        if (!data.Next(b)) {
          ended = true;
          break;
        }
      }
      if (b != 0xFF) {
        // PCX marks white with 1: the page wants black as 1.
        const uint8_t ink = static_cast<uint8_t>(~b);
        for (uint32_t i = g; i < g + count && i < kRowBufferSize; ++i) row[i] = ink;
        f = g + count;
      }
      g += count;
    }
    if (ended) {
      if (data.failed()) {
        FileError("reading PCX file ", 67, name);
        ok = false;
      }
      break;  // the rows decoded so far stay on the page
    }
    f = std::min<uint32_t>(f, kRowBufferSize);
    if (f >= rowLength) {
      if (lastBits != 0 && rowLength > 0) row[rowLength - 1] &= static_cast<uint8_t>(~(0xFF >> lastBits));
      f = rowLength;
    }
    if (f > 0) {
      if (MirrorRow(row, rowLength)) f = rowLength;
      // A full cursor stack only warns; a swap-file failure stops.
      if (!PutRaster(row, static_cast<uint16_t>(f)) && GetExitCode() != 0) ok = false;
      std::memset(row, 0, sizeof row);
    }
    DownRows(1);
  }
  std::memset(scratchBuffer, 0, data.used());
  FlushTurnedRows();  // the image is drawn when the overlay returns

  environment->direction = direction;
  environment = savedEnvironment;
  if (pushed) {
    PopCursor();
  } else {
    X = savedX;
    Y = savedY;
  }
  if (borrowed) {
    stackX[stackDepth] = keptX;
    stackY[stackDepth] = keptY;
    ++stackDepth;
  }
  return ok;
}
