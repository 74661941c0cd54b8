// The Writer: the program's single output object. It names and opens the
// output file, buffers everything the format writers produce, lets them patch
// earlier bytes (headers and page tables written after the data), switches to
// a new numbered file per page for the one-page-per-file formats, and drives
// the per-page and end-of-job calls of the chosen format writer.
#pragma once

#include <cstdint>
#include <cstring>

#include "driver/pool.h"
#include "output/format_writer.h"
#include "platform/signals.h"

class Writer : public PoolUser {
 public:
  // flags
  enum : uint8_t {
    WR_STARTED = 0x01,   // the format writer has begun its output (set by the format writers)
    WR_FINAL = 0x02,     // the end-of-job call
    WR_BORROWED = 0x08,  // the buffer is the Reader's lent half
  };
  static constexpr uint16_t kDefaultBufferSize = 16384;

  // Results of NextNumberedFile.
  enum NumberedResult : int { kNumberFailed = 0, kNumberSwitched = 1, kNoNumbering = 2 };

  // Creates the output file named by the settings (extension applied). On
  // failure the message and exit code are recorded and IsOpen() is false.
  Writer();
  ~Writer() override;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool IsOpen() const { return handle >= 0; }

  // One finished page: the format writer runs once per copy, then the Page is
  // cleared for the next one (last = 1: only marked as written).
  bool WritePage(int last);
  // End of the job: multi-page formats complete their files.
  bool Finish();

  // Buffered output for the format writers. Bytes that fit the buffer are
  // copied here, in the caller (the writers put every coded row).
  bool Put(const void* bytes, uint32_t n) {
    if (n > room || bufferSize == 0) return PutBeyond(bytes, n);
    std::memcpy(cursor, bytes, n);
    cursor += n;
    room = static_cast<uint16_t>(room - n);
    return true;
  }
  // Copies n bytes from the file position of fd on to the write position,
  // behind the buffered bytes. Returns the bytes taken from fd: fewer than n
  // when fd ended or failed (LastError() tells), or -1 after a failure of
  // the output, reported here like any other.
  long CopyFrom(int fd, uint32_t n);
  bool PutText(const char* text);
  bool PutByte(uint8_t b) { return Put(&b, 1); }
  // Overwrites n bytes at an absolute file offset; the write position stays.
  bool PutAt(uint32_t fileOffset, const void* bytes, uint32_t n);
  // Moves the write position back n bytes.
  bool Back(uint32_t n);
  // Flushes, then repositions the file (origin 0 start, 1 current, 2 end).
  // Returns the new position, or -1 after reporting the failure.
  long long Seek(int origin, long long offset);
  bool Flush();
  // The logical write position: where the next Put lands.
  uint32_t Position() const { return filePos + static_cast<uint32_t>(bufferSize - room); }

  // Closes the current file and creates the next one; with ext the output
  // name's extension becomes ext first.
  bool NextFile(const char* ext);
  // Switches to the next numbered output file: by the digits at the end of
  // the extension override (out.001, out.002 ...), or, unless extensionOnly,
  // by the digits just before the output name's extension (out001.bmp,
  // out002.bmp ...). kNoNumbering when the names allow neither (nothing
  // printed; the caller decides).
  NumberedResult NextNumberedFile(bool extensionOnly);

  // Adds one to the decimal digits that start at the first digit of text,
  // keeping their width ("001" -> "002", "999" -> "000"). false when the
  // number wrapped around (or text holds no digit).
  static bool BumpNumber(char* text);
  // Replaces the extension of name (from the last '.' after the last '/' or
  // '\', or the end of the name) by "." + ext. name holds kPathMax bytes;
  // false (name unchanged) when the result would not fit.
  static bool SetExtension(char* name, const char* ext);

  // Lets the format writer write into another file (a temporary file) instead
  // of the output file: the output file is set aside until EndRedirect. The
  // Writer takes the handle and closes it in EndRedirect; name is used in
  // error reports and must stay valid until then.
  bool Redirect(int fd, const char* name);
  bool EndRedirect();

  // The PCL number-of-copies command: at least 1, at most 255.
  void SetCopies(long n);

  // Pool eviction: flush and give the buffer back. The next Put allocates again.
  bool ReleaseBuffer();
  bool ReleaseMemory() override { return ReleaseBuffer(); }
  bool Rebase() override;

  uint8_t copies = 1;
  uint8_t flags = 0;
  int handle = -1;
  uint32_t highWater = 0;  // largest file length written so far
  uint32_t filePos = 0;    // file offset of the first buffered byte
  uint16_t bufferHandle = 0;
  uint16_t bufferSize = 0;
  uint8_t* buffer = nullptr;
  uint16_t room = 0;
  uint8_t* cursor = nullptr;
  uint16_t pagesWritten = 0;  // format-writer calls that produced a page (each copy counts)
  uint16_t rowCount = 0;      // per-page counters of the fax format writers
  uint32_t byteCount = 0;
  FormatWriter* format = nullptr;

 private:
  // Put for bytes that do not fit the buffer (or before it exists).
  bool PutBeyond(const void* bytes, uint32_t n);
  bool AllocateBuffer();
  bool WriteOut(const void* bytes, uint32_t n);
  bool CreateOutput();
  void RemoveStaleNumberedFile();

  const char* fileName;       // the file being written, for error reports
  int savedHandle = -1;       // the output file while redirected
  uint32_t savedFilePos = 0;
  uint32_t savedHighWater = 0;
  uint32_t bufferAllocated = 0;  // size the pool block was allocated with
  bool opened = false;           // an output file was created by this Writer
  uint64_t seriesFiles = 1;      // files of the numbered series written so far
  platform::RemoveOnStop outputWatch;  // the open output file, while it may be deleted
  FormatWriterStorage formatStorage;
};

extern Writer* gWriter;
