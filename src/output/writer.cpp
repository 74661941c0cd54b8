#include "output/writer.h"

#include <cstring>

#include "driver/format_digits.h"
#include "driver/messages.h"
#include "driver/settings.h"
#include "input/reader.h"
#include "output/format_util.h"
#include "page/page.h"
#include "platform/file.h"

Writer* gWriter = nullptr;

namespace {

const char* const kDefaultExtensions[] = {"pcl", "raw", "bmp", "pcx", "dcx", "tif", "pdf", "gp4", "gp3"};

bool EndsInDigit(const char* text) {
  size_t n = std::strlen(text);
  return n > 0 && text[n - 1] >= '0' && text[n - 1] <= '9';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where the extension of name starts: the last '.' after the last separator,
// or the end of the name.
char* ExtensionStart(char* name) {
  char* dot = nullptr;
  for (char* p = name; *p != '\0'; ++p) {
    if (platform::IsSeparator(*p)) {
      dot = nullptr;
    } else if (*p == '.') {
      dot = p;
    }
  }
  return dot != nullptr ? dot : name + std::strlen(name);
}

// True when writing to name would overwrite the input file: the same name
// (either separator) or the same file on disk under another name.
bool IsInputFile(const char* name) {
  const char* input = gSettings.inputFile;
  if (input[0] == '\0') return false;
  if (platform::NativePath(input) == platform::NativePath(name)) return true;
  return platform::SameFile(input, name);
}

// How many different numbers the digits that start at the first digit of
// text can take before they wrap around.
uint64_t SeriesCapacity(const char* text) {
  while (*text != '\0' && !IsDigit(*text)) ++text;
  uint64_t capacity = 1;
  for (; IsDigit(*text) && capacity < 1000000000000000000ull; ++text) capacity *= 10;
  return capacity;
}

bool RefuseInputAsOutput() {
  PrintError("Input and Output files would be identical.");
  SetExitCode(9);
  return false;
}

}  // namespace

Writer::Writer() : fileName(gSettings.outputFile) {
  gPool.SetUser(PoolSlot::Writer, this);
  int outputFormat = gSettings.outputFormat;
  char* ext = gSettings.extOverride;
  if (ext[0] == '\0' && outputFormat >= 1 && outputFormat <= 9) {
    std::strncpy(ext, kDefaultExtensions[outputFormat - 1], sizeof gSettings.extOverride - 1);
  }
  format = CreateFormatWriter(outputFormat, formatStorage);
  if (format == nullptr) {
    // Say so before any file exists, rather than leave an empty output.
    PrintError("Output file format is not supported yet: ");
    PrintPair("", outputFormat >= 1 && outputFormat <= 9 ? kDefaultExtensions[outputFormat - 1] : "?");
    SetExitCode(50);
    return;
  }
  if (ext[0] != '-' && !SetExtension(gSettings.outputFile, ext)) {
    FileError("Opening Output file ", 51, gSettings.outputFile);
    return;
  }
  if (IsInputFile(gSettings.outputFile)) {
    RefuseInputAsOutput();
    return;
  }
  if (!CreateOutput()) return;
  copies = 1;
}

Writer::~Writer() {
  if (savedHandle >= 0) {
    // A failure while the format wrote to its temporary file.
    platform::Close(handle);
    handle = savedHandle;
    savedHandle = -1;
    fileName = gSettings.outputFile;
    room = bufferSize;
    cursor = buffer;
  }
  if (bufferSize != 0) {
    if (handle >= 0) Flush();
    if ((flags & WR_BORROWED) == 0) gPool.Free(buffer, bufferAllocated);
    buffer = cursor = nullptr;
    bufferSize = room = 0;
    bufferHandle = 0;
  }
  if (format != nullptr) {
    format->~FormatWriter();
    format = nullptr;
  }
  if (handle >= 0) {
    uint16_t code = GetExitCode();
    // A failed job leaves no output behind; after an input redirection or a
    // PCX page image failure the pages already written are kept.
    // Only plain files are removed: an output that is a device or a pipe
    // (-X- with /dev/null) is not ours to delete.
    // An empty file is nothing to keep.
    bool keep = code == 0 || ((code == 44 || code == 67) && highWater > 0);
    bool discard = !keep && platform::IsRegularFile(gSettings.outputFile);
    // An output named through a symbolic link (/dev/stdout redirected to a
    // file, say) keeps the link and loses only what was written through it:
    // unlinking would remove the link itself.
    bool link = discard && platform::IsSymbolicLink(gSettings.outputFile);
    if (link) platform::Truncate(handle, 0);
    platform::Close(handle);
    handle = -1;
    if (discard && !link) platform::Remove(gSettings.outputFile);
    outputWatch.Forget();
  }
  if (opened) RemoveStaleNumberedFile();
  gPool.SetUser(PoolSlot::Writer, nullptr);
}

void Writer::RemoveStaleNumberedFile() {
  // A numbered series must not continue with a file from an earlier run:
  // out.001 .. out.003 written now, an old out.004 would look like page 4.
  if (!EndsInDigit(gSettings.extOverride)) return;
  // After a full wrap-around the next number is this run's own first file.
  if (seriesFiles >= SeriesCapacity(gSettings.extOverride)) return;
  char ext[sizeof gSettings.extOverride];
  std::memcpy(ext, gSettings.extOverride, sizeof ext);
  BumpNumber(ext);
  char name[kPathMax];
  std::memcpy(name, gSettings.outputFile, sizeof name);
  if (!SetExtension(name, ext)) return;
  if (IsInputFile(name)) return;
  if (platform::IsRegularFile(name)) platform::Remove(name);
}

bool Writer::CreateOutput() {
  handle = platform::CreateTruncate(gSettings.outputFile);
  if (handle < 0) return FileError("Opening Output file ", 51, gSettings.outputFile);
  // A stop signal while the job waits (on a pipe, say) deletes the file from
  // the handler. Devices and FIFOs are not ours to delete.
  if (platform::IsRegularFile(gSettings.outputFile) && !platform::IsSymbolicLink(gSettings.outputFile)) {
    outputWatch.Watch(gSettings.outputFile);
  }
  fileName = gSettings.outputFile;
  opened = true;
  return true;
}

bool Writer::SetExtension(char* name, const char* ext) {
  char* start = ExtensionStart(name);
  size_t base = static_cast<size_t>(start - name);
  size_t extLength = std::strlen(ext);
  if (base + 1 + extLength + 1 > static_cast<size_t>(kPathMax)) return false;
  start[0] = '.';
  std::memcpy(start + 1, ext, extLength + 1);
  return true;
}

bool Writer::BumpNumber(char* text) {
  char* p = text;
  while (*p != '\0' && !IsDigit(*p)) ++p;
  if (*p == '\0') return false;
  int width = 0;
  while (IsDigit(p[width])) ++width;
  // Longer runs than 18 digits cannot be held; count with the last 18.
  if (width > 18) {
    p += width - 18;
    width = 18;
  }
  long long value = 0;
  for (int i = 0; i < width; ++i) value = value * 10 + (p[i] - '0');
  return FormatDigits(p, width, value + 1);
}

void Writer::SetCopies(long n) {
  if (n < 1) n = 1;
  if (n > 255) n = 255;
  copies = static_cast<uint8_t>(n);
}

bool Writer::AllocateBuffer() {
  uint16_t size = gSettings.outputBufferSize != 0 ? gSettings.outputBufferSize : kDefaultBufferSize;
  void* block;
  {
    MovableScope movable;
    block = gPool.Alloc(size);
    while (block == nullptr && size >= 1024) {
      size = static_cast<uint16_t>(size / 2);
      block = gPool.Alloc(size);
    }
  }
  if (block != nullptr) {
    bufferHandle = gPool.HandleOf(block);
    bufferAllocated = size;
  } else if (gReader != nullptr && (block = gReader->LendBuffer(size)) != nullptr && size != 0) {
    flags |= WR_BORROWED;
    bufferHandle = 0;
    bufferAllocated = 0;
  } else {
    PrintError("Allocating memory for Writer buffer.");
    bufferSize = 0;
    SetExitCode(50);
    return false;
  }
  buffer = cursor = static_cast<uint8_t*>(block);
  bufferSize = room = size;
  return true;
}

bool Writer::Rebase() {
  if (bufferSize == 0) return true;
  uint16_t used = static_cast<uint16_t>(bufferSize - room);
  if ((flags & WR_BORROWED) != 0) {
    // The lent half follows the Reader's (halved) buffer.
    if (gReader == nullptr || gReader->buffer == nullptr) return false;
    buffer = gReader->buffer + gReader->bufferSize;
  } else {
    buffer = static_cast<uint8_t*>(gPool.BlockOf(bufferHandle));
    if (buffer == nullptr) return false;
  }
  cursor = buffer + used;
  return true;
}

bool Writer::ReleaseBuffer() {
  if (bufferSize == 0 || (flags & WR_BORROWED) != 0) return false;
  if (!Flush()) return false;
  gPool.Free(buffer, bufferAllocated);
  buffer = cursor = nullptr;
  bufferSize = room = 0;
  bufferHandle = 0;
  bufferAllocated = 0;
  return true;
}

bool Writer::WriteOut(const void* bytes, uint32_t n) {
  // Once a stop signal has arrived nothing more is written: the output is
  // deleted (or, on a pipe, cut off) anyway.
  if (GetExitCode() >= kStopCodeBase) return false;
  long written = platform::Write(handle, bytes, n);
  if (written < static_cast<long>(n)) {
    // Only a full disk is reported as one: a write cut short by anything
    // else, a pipe whose reader has gone say, is a write error.
    if (!platform::IsDiskFull(platform::LastError())) return FileError("Writing Output file ", 52, fileName);
    return FileError("Output file disk full ", 58, fileName);
  }
  filePos += n;
  if (filePos > highWater) highWater = filePos;
  return true;
}

bool Writer::Flush() {
  if (bufferSize == 0 && !AllocateBuffer()) return false;
  if (room == bufferSize) return true;
  uint16_t count = static_cast<uint16_t>(bufferSize - room);
  // Empty the buffer whatever happens: a failed write is reported once and
  // the bytes are not tried again.
  room = bufferSize;
  cursor = buffer;
  if (handle < 0) return false;
  return WriteOut(buffer, count);
}

bool Writer::PutBeyond(const void* bytes, uint32_t n) {
  if (bufferSize == 0 && !AllocateBuffer()) return false;
  if (n > room) {
    if (!Flush()) return false;
    if (n > room) return handle >= 0 && WriteOut(bytes, n);
  }
  std::memcpy(cursor, bytes, n);
  cursor += n;
  room = static_cast<uint16_t>(room - n);
  return true;
}

long Writer::CopyFrom(int fd, uint32_t n) {
  if (!Flush() || handle < 0) return -1;
  // Between two plain files the system copies the bytes without passing
  // them through this process; when it cannot, or fails, the rest goes
  // through the buffer, where a failure is met again and reported.
  uint32_t copied = 0;
  while (copied < n) {
    if (GetExitCode() >= kStopCodeBase) return -1;
    const long got = platform::CopyBytes(fd, handle, n - copied);
    if (got <= 0) break;
    copied += static_cast<uint32_t>(got);
    filePos += static_cast<uint32_t>(got);
    if (filePos > highWater) highWater = filePos;
  }
  while (copied < n) {
    if (room == 0 && !Flush()) return -1;
    const uint32_t want = n - copied < room ? n - copied : room;
    const long got = platform::Read(fd, cursor, want);
    if (got <= 0) return copied;
    cursor += got;
    room = static_cast<uint16_t>(room - got);
    copied += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < want) return copied;
  }
  return copied;
}

bool Writer::PutText(const char* text) { return Put(text, static_cast<uint32_t>(std::strlen(text))); }

bool Writer::PutAt(uint32_t fileOffset, const void* bytes, uint32_t n) {
  if (bufferSize != 0 && fileOffset >= filePos &&
      static_cast<uint64_t>(fileOffset - filePos) + n < bufferSize) {
    uint32_t at = fileOffset - filePos;
    uint32_t used = static_cast<uint32_t>(bufferSize - room);
    // Bytes between the buffered end and the patch read as zeros, as a
    // file extended by a seek would.
    if (at > used) std::memset(buffer + used, 0, at - used);
    std::memcpy(buffer + at, bytes, n);
    if (at + n > used) {
      cursor = buffer + at + n;
      room = static_cast<uint16_t>(bufferSize - (at + n));
    }
    return true;
  }
  // Bytes already in the file are overwritten where they lie, the buffer
  // left as it is: one system call instead of a flush and two seeks. A pipe
  // cannot, and a failure is met again and reported on the way below.
  if (handle >= 0 && static_cast<uint64_t>(fileOffset) + n <= filePos && GetExitCode() < kStopCodeBase &&
      platform::WriteAt(handle, bytes, n, fileOffset)) {
    return true;
  }
  uint32_t position = Position();
  if (Seek(0, fileOffset) < 0) return false;
  if (!Put(bytes, n)) return false;
  return Seek(0, position) >= 0;
}

bool Writer::Back(uint32_t n) {
  uint32_t used = static_cast<uint32_t>(bufferSize - room);
  if (used >= n) {
    room = static_cast<uint16_t>(room + n);
    cursor -= n;
    return true;
  }
  return Seek(1, -static_cast<long long>(n)) >= 0;
}

long long Writer::Seek(int origin, long long offset) {
  if (!Flush()) return -1;
  if (handle < 0) return -1;
  long long position = platform::Seek(handle, offset, origin);
  if (position < 0 || position > 0xFFFFFFFFll) {
    FileError("Seeking Output file ", 53, fileName);
    return -1;
  }
  filePos = static_cast<uint32_t>(position);
  return position;
}

bool Writer::NextFile(const char* ext) {
  if (!Flush()) return false;
  platform::Close(handle);
  handle = -1;
  // A finished page of a numbered series stays, whatever happens later.
  outputWatch.Forget();
  if (ext != nullptr && !SetExtension(gSettings.outputFile, ext)) {
    return FileError("Opening Output file ", 51, gSettings.outputFile);
  }
  highWater = 0;
  filePos = 0;
  // A numbered name may run into the input file (fax.001 read, fax.002
  // next): never truncate it.
  if (IsInputFile(gSettings.outputFile)) return RefuseInputAsOutput();
  return CreateOutput();
}

Writer::NumberedResult Writer::NextNumberedFile(bool extensionOnly) {
  char* ext = gSettings.extOverride;
  char* digits = nullptr;
  char* dot = nullptr;
  if (EndsInDigit(ext)) {
    digits = ext;
  } else if (!extensionOnly) {
    char* name = gSettings.outputFile;
    dot = ExtensionStart(name);
    if (*dot != '.' || dot == name || !IsDigit(dot[-1])) return kNoNumbering;
    // The digits among the last three characters of the base name (BumpNumber
    // starts at the first digit; dot[-1] is one).
    digits = dot - name >= 3 ? dot - 3 : name;
    *dot = '\0';
  } else {
    return kNoNumbering;
  }
  // Numbers wrap around ("999" -> "000"); once the series has used every
  // number, the next name is this run's first file, which must not be
  // overwritten.
  if (seriesFiles + 1 > SeriesCapacity(digits)) {
    if (dot != nullptr) *dot = '.';
    PrintError("No more numbered output file names after ");
    PrintPair("", gSettings.outputFile);
    SetExitCode(54);
    return kNumberFailed;
  }
  BumpNumber(digits);
  if (dot != nullptr) *dot = '.';
  ++seriesFiles;
  return NextFile(dot != nullptr ? nullptr : ext) ? kNumberSwitched : kNumberFailed;
}

bool Writer::Redirect(int fd, const char* name) {
  if (savedHandle >= 0) return false;
  if (!Flush()) return false;
  savedHandle = handle;
  savedFilePos = filePos;
  savedHighWater = highWater;
  handle = fd;
  fileName = name;
  filePos = 0;
  highWater = 0;
  return true;
}

bool Writer::EndRedirect() {
  if (savedHandle < 0) return false;
  bool ok = Flush();
  platform::Close(handle);
  handle = savedHandle;
  savedHandle = -1;
  fileName = gSettings.outputFile;
  filePos = savedFilePos;
  highWater = savedHighWater;
  return ok;
}

bool Writer::WritePage(int last) {
  uint16_t code = GetExitCode();
  if (code >= 50 && code <= 58) return false;
  if (format == nullptr || handle < 0) return false;
  PrintUnsigned("\n  Writing page ", pagesWritten + 1u);
  if (copies != 1) {
    PrintUnsigned(" (", copies);
    PrintPair("", " copies)");
  }
  for (int i = 0; i < copies; ++i) {
    if (!format->WritePage(*this)) {
      // A page that failed may have left rows in the batch: they go nowhere.
      output::gRowBatch.Discard();
      SetExitCode(50);
      return false;
    }
  }
  if (last == 0) PrintPair("", ", processing next page...");
  if (gPage != nullptr) gPage->NewPage(last);
  return true;
}

bool Writer::Finish() {
  if (format == nullptr) return false;
  flags |= WR_FINAL;
  bool ok = format->Finish(*this);
  // Report output errors now rather than at teardown.
  if (ok && handle >= 0) ok = Flush();
  if (!ok) SetExitCode(50);
  return ok;
}
