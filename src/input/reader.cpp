/*
 * Keeps a window over the input file and runs the format's parse function on it until the input
 * ends, a parser stops or an exit code is set. Parsers take bytes at cursor, available counts
 * those left, and Fill or RePosition read more when the window runs short. For the outermost file,
 * consumed is the position just past the window, so consumed minus available is the next unread
 * byte; reads from pushed files leave it alone. PushInput nests a second Run over the same buffer,
 * and EndPage passes finished pages to gWriter.
 */
#include "input/reader.h"

#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/image_reader.h"
#include "output/writer.h"
#include "pcl/macros.h"
#include "pcl/pcl_parser.h"
#include "pcl/pjl.h"
#include "platform/file.h"

Reader* gReader = nullptr;

// When the file cannot be opened, handle stays -1 and parse stays null, so IsOpen is false and Run
// has nothing to call.
Reader::Reader() {
  value.num = 0;
  value.den = gUnitsPerDot;
  gPool.SetUser(PoolSlot::Reader, this);

  handle = platform::OpenRead(gSettings.inputFile);
  if (handle < 0) {
    FileError("Opening Input file ", 41, gSettings.inputFile);
    return;
  }
  parse = gSettings.inputFormat == Settings::inPcl ? PclStartJob : ImageParser(gSettings.inputFormat);
  consumed = 0;
  long long length = platform::FileLength(handle);
  // Held within int32_t; an empty file or a failed length query counts as 1.
  fileSize = length > 0 ? static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length) : 1;
  if (gSettings.Has2(Settings::writeEmb) && !OpenEmbFile()) {
    // Without the EMB file the job is not run.
    platform::Close(handle);
    handle = -1;
    parse = nullptr;
  }
}

Reader::~Reader() {
  if (buffer) {
    // The block is freed by allocatedSize because LendBuffer halves bufferSize while the block
    // keeps its full size.
    gPool.Free(buffer, allocatedSize);
    buffer = nullptr;
  }
  platform::Close(handle);
  handle = -1;
  // A slot other than -1 holds a file that PushInput interrupted and that was never resumed.
  for (int& fd : saved) {
    platform::Close(fd);
    fd = -1;
  }
  if (gSettings.Has2(Settings::writeEmb)) CloseEmbFile();
  gPool.SetUser(PoolSlot::Reader, nullptr);
}

// Halves the request until the pool can supply it, for example 16384, 8192, 4096; only a request
// shrunk to 0 fails, with exit code 40.
bool Reader::AllocateBuffer() {
  uint32_t size = gSettings.inputBufferSize ? gSettings.inputBufferSize : kDefaultBufferSize;
  {
    MovableScope movable;
    while (size > 0) {
      buffer = static_cast<uint8_t*>(gPool.Alloc(size));
      if (buffer) break;
      size >>= 1;
    }
  }
  if (!buffer) {
    PrintError("Allocating memory for Reader buffer.");
    bufferSize = 0;
    SetExitCode(40);
    return false;
  }
  allocatedSize = size;
  bufferSize = static_cast<uint16_t>(size);
  bufferHandle = gPool.HandleOf(buffer);
  cursor = buffer;
  available = 0;
  return true;
}

bool Reader::Rebase() {
  if (!buffer || bufferHandle == 0) return true;
  auto* moved = static_cast<uint8_t*>(gPool.BlockOf(bufferHandle));
  if (!moved) return false;
  // The cursor keeps its distance from the block's start, so it must be worked out before buffer
  // is overwritten.
  cursor = moved + (cursor - buffer);
  buffer = moved;
  return true;
}

bool Reader::ReadFailed() {
  available = 0;
  if (StopSignalNumber() != 0) return false;  // a read cut short by a stop signal
  PrintError("Reading Input file ");
  if (depth > 0) {
    SetExitCode(85);
    return ReportOsError(gSettings.macroPath);
  }
  SetExitCode(42);
  return ReportOsError(gSettings.inputFile);
}

// Overwrites the whole window, so unread bytes are lost unless available is 0. False means an
// error, the end of the input, or the end of a pushed file.
bool Reader::Fill() {
  if (!buffer && !AllocateBuffer()) return false;
  if (atEnd) return false;
  long count = platform::Read(handle, buffer, bufferSize);
  cursor = buffer;
  if (count < 0) return ReadFailed();
  available = static_cast<uint16_t>(count);
  if (count == 0) {
    // The end of a pushed file brings back the interrupted one but still returns false, with
    // RD_POPPED set so that the nested Run stops. atEnd stays clear, since the outer file may have
    // more.
    if (depth > 0) {
      platform::Close(handle);
      --depth;
      handle = saved[depth];
      saved[depth] = -1;
      flags |= RD_POPPED;
      return false;
    }
    atEnd = 1;
    return false;
  }
  if (depth == 0) consumed += count;
  return true;
}

bool Reader::GoesOn() const { return GetExitCode() == 0 && (flags & RD_POPPED) == 0; }

bool Reader::Run() {
  atEnd = 0;
  while (parse) {
    int result = parse(*this);
    if (GetExitCode() != 0) return false;
    if (result != 1 || !GoesOn()) break;
  }
  // Cleared here so that the Run around a nested one does not stop as well.
  flags &= static_cast<uint16_t>(~RD_POPPED);
  return true;
}

// Moves the unread bytes to the front and tops the window up, aiming to make cursor[n] readable.
// True promises only one byte or more, so callers check available again.
bool Reader::RePosition(uint16_t n) {
  if (!buffer && !AllocateBuffer()) return false;
  if (n >= bufferSize) {
    PrintUnsigned("\nERROR: Could not fulfill a Reader buffer RePosition of ", n);
    SetExitCode(40);
    return false;
  }
  if (available > 0 && cursor != buffer) std::memmove(buffer, cursor, available);
  cursor = buffer;
  if (!atEnd) {
    long count = platform::Read(handle, buffer + available, bufferSize - available);
    if (count < 0) return ReadFailed();
    if (depth == 0) consumed += count;
    available = static_cast<uint16_t>(available + count);
  }
  if (available == 0) return Fill();
  return true;
}

bool Reader::PeekAt(uint8_t& b, uint16_t n) {
  if (available == 0 && !Fill()) return false;
  if (n >= available && !RePosition(n)) return false;
  if (n >= available) return false;  // the file ends before that byte
  b = cursor[n];
  return true;
}

bool Reader::Skip(uint32_t n) {
  while (n > 0) {
    if (available == 0 && !Fill()) return false;
    uint32_t step = n < available ? n : available;
    cursor += step;
    available = static_cast<uint16_t>(available - step);
    n -= step;
  }
  return true;
}

bool Reader::Read(void* dst, uint32_t n) {
  auto* out = static_cast<uint8_t*>(dst);
  while (n > 0) {
    if (available == 0 && !Fill()) return false;
    uint32_t step = n < available ? n : available;
    std::memcpy(out, cursor, step);
    out += step;
    cursor += step;
    available = static_cast<uint16_t>(available - step);
    n -= step;
  }
  return true;
}

// Returns the new position, or -1 with exit code 43. Moves inside the window only shift cursor and
// available.
long long Reader::Seek(int origin, long long offset) {
  long long window = available + (buffer ? cursor - buffer : 0);
  if (buffer) {
    // The window starts at consumed - window. With both at 16384, offset 100 gives available 16284
    // and puts the cursor at buffer + 100.
    if (origin == 0 && offset >= consumed - window && offset <= consumed) {
      available = static_cast<uint16_t>(consumed - offset);
      cursor = buffer + window - available;
      return offset;
    }
    if (origin == 1) {
      if ((offset >= 0 && offset < available) || (offset < 0 && -offset < window - available)) {
        cursor += offset;
        available = static_cast<uint16_t>(available - offset);
        return consumed - available;
      }
      // The file itself stands available bytes past the cursor: with 100 unread, a move of 300
      // becomes a file seek of 200.
      offset -= available;
    }
  }
  available = 0;
  atEnd = 0;
  long long pos = platform::Seek(handle, offset, origin);
  if (pos < 0) {
    PrintError("Seeking Input file ");
    SetExitCode(43);
    ReportOsError(gSettings.inputFile);
    return -1;
  }
  consumed = static_cast<int32_t>(pos);
  return pos;
}

// Leaves the integer part in valueInt and the full value in the fraction value, over gUnitsPerDot.
// The byte that ends the field stays unread for the caller.
void Reader::GetValue() {
  const int32_t fine = 10 * static_cast<int32_t>(gUnitsPerDot);
  int32_t accumulator = 0;
  int32_t divisor = 0;  // 0 while no decimal point was read
  int fractionDigits = 0;
  bool negative = false;
  valueInt = 0;
  value.den = gUnitsPerDot;
  value.num = 0;

  // The current byte without consuming it, refilling the buffer as needed;
  // this runs once per byte of every value field, so it stays inline.
  auto current = [this](uint8_t& b) {
    if (available == 0 && !Fill()) return false;
    b = *cursor;
    return true;
  };
  auto consume = [this] {
    ++cursor;
    --available;
  };

  // The common field: one to four digits and then the parameter character,
  // all in the buffer.
  if (available >= 5) {
    uint32_t n = 0;
    uint32_t digits = 0;
    while (n < 4 && cursor[n] >= '0' && cursor[n] <= '9') digits = digits * 10 + (cursor[n++] - '0');
    const uint8_t t = cursor[n];
    if (n > 0 && !(t >= '0' && t <= '9') && t != '.' && t != ',' && t != ' ' && t != '#' && t != '+' && t != '-') {
      cursor += n;
      available = static_cast<uint16_t>(available - n);
      valueInt = static_cast<int16_t>(digits);
      value.num = static_cast<int32_t>(gUnitsPerDot) * valueInt;
      return;
    }
  }

  uint8_t b = 0;
  if (!current(b)) return;
  // Blanks, then one sign that counts as a blank.
  bool more = true;
  while (b == ' ' || b == '+' || b == '-') {
    bool sign = b != ' ';
    if (b == '-') negative = true;
    consume();
    more = current(b);
    if (!more || sign) break;
  }
  uint16_t whole = 0;
  while (more && ((b >= '0' && b <= '9') || b == '.' || b == ',' || b == ' ')) {
    if (b == '.' || b == ',') {
      divisor = 10;
      fractionDigits = 0;
    } else if (b != ' ') {
      int d = b - '0';
      if (divisor == 0) {
        whole = static_cast<uint16_t>(whole * 10 + d);
      } else if (fractionDigits < 4) {
        // Fractions add up in tenths of a unit. At 100 units per dot, 2.75 adds 700 and 50; the 5
        // added below rounds, 755 / 10 gives 75, and num becomes 275.
        accumulator += fine * d / divisor;
        divisor *= 10;
        ++fractionDigits;
      }
    }
    consume();
    more = current(b);
  }
  valueInt = static_cast<int16_t>(whole);
  if (more && (b == '#' || b == '+' || b == '-')) {
    if (b == '#') valueInt = 0;
    while (current(b) && b < 0x40) consume();
  }
  accumulator += 5;
  value.num = accumulator / 10 + static_cast<int32_t>(gUnitsPerDot) * valueInt;
  if (negative) {
    valueInt = static_cast<int16_t>(-valueInt);
    value.num = -value.num;
  }
  int32_t rounded = Round(value);
  // A sign that contradicts the input reveals overflow: 40000 wraps to -25536 and is set to 32767.
  // An unsigned 65535 wraps to -1 and is kept as -1.
  if (((negative && (valueInt > 0 || rounded > 0)) || (!negative && (valueInt < 0 || rounded < 0))) &&
      valueInt != -1) {
    valueInt = negative ? -32767 : 32767;
    value.num = static_cast<int32_t>(value.den) * valueInt;
  }
}

bool Reader::PushInput(const char* path) {
  const char* who = (flags & RD_MACRO) ? "Macro" : (flags & RD_OVERLAY) ? "Overlay" : "Input ReDirection";
  if (depth >= kMaxDepth) {
    // Too deep a macro or overlay is skipped and the job goes on; other redirection ends it with
    // exit code 44.
    if (flags & (RD_MACRO | RD_OVERLAY)) {
      if (WarningsOn()) {
        PrintPair("\nWARNING: ", (flags & RD_MACRO) ? "Macro" : "Overlay");
        PrintPair("", " nesting too deep.");
      }
      flags &= static_cast<uint16_t>(~RD_MACRO);
      return true;
    }
    PrintError("Input ReDirection");
    PrintPair("", " nesting too deep.");
    SetExitCode(44);
    return false;
  }
  int fd = platform::OpenRead(path);
  if (fd < 0) {
    PrintError(who);
    SetExitCode((flags & (RD_MACRO | RD_OVERLAY)) ? 84 : 44);
    PrintPair("", " open file ");
    return ReportOsError(path);
  }
  saved[depth] = handle;
  flags &= static_cast<uint16_t>(~RD_MACRO);
  ++depth;
  if (available > 0) {
    // The nested file reuses the buffer, so the outer file is moved back to its first unread byte
    // to be read again later.
    platform::Seek(handle, -static_cast<long long>(available), 1);
    if (depth == 1) consumed -= available;
  }
  handle = fd;
  available = 0;
  cursor = buffer;
  ParseFn previous = parse;
  parse = PclParse;
  // Run clears atEnd, so the outer file's state is kept across it.
  int32_t wasAtEnd = atEnd;
  bool ok = Run();
  // The nested run ended on the pushed file's end (or on a failure); the
  // interrupted input goes on where it was.
  if (depth > 0 && handle == fd) {
    // Stopped before the pushed file ended: drop it.
    platform::Close(handle);
    --depth;
    handle = saved[depth];
    saved[depth] = -1;
    available = 0;
  }
  atEnd = wasAtEnd;
  parse = previous;
  return ok;
}

// Gives the upper half of the buffer away, so 16384 bytes become 8192 for each side. Unread bytes
// are returned to the file first, since the window restarts empty.
uint8_t* Reader::LendBuffer(uint16_t& size) {
  PrintWarningAlways("Reader is sharing it's buffer with Writer.");
  if (!buffer && !AllocateBuffer()) {
    size = 0;
    return nullptr;
  }
  if (depth == 0) consumed -= available;
  if (available > 0) platform::Seek(handle, -static_cast<long long>(available), 1);
  bufferSize = static_cast<uint16_t>(bufferSize / 2);
  flags |= RD_LENT;
  cursor = buffer;
  available = 0;
  size = bufferSize;
  return buffer + bufferSize;
}

// The first step that fails ends the call, so the page is then not written. Without a gWriter the
// page counts as done.
bool Reader::EndPage(int last) {
  // The overlay macro draws on the finished page (not while it runs itself),
  // then the per-page job file entry is written.
  if (!(flags & RD_OVERLAY) && !RunOverlay(*this)) return false;
  if (gSettings.Has2(Settings::embVariantT) && !TobitPageEnd()) return false;
  if (!gWriter) return true;
  return gWriter->WritePage(last);
}
