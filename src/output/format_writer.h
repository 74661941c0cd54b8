// The interface every output format implements. A format writer encodes the
// page that gPage holds into the Writer's buffered output; it knows nothing of
// where pages came from.
//
// The Writer builds its format writer once, inside its own storage (so the
// format's state comes out of the Writer's pool block), calls WritePage once
// per page and copy, Finish once at the end of the job, and destroys it with
// the Writer. A format writer pulls the rows itself:
//
//   if (!gPage->StartReadOut()) return false;
//   ++writer.pagesWritten;
//   const uint8_t* row; uint16_t length;
//   for (int r; (r = gPage->NextRow(row, length)) != 2;) {
//     if (r == 0) return false;
//     ...  // length 0: an all-white row
//   }
//
// Errors: the function that detects a failure prints its message and records
// the exit code; the Writer's own operations (Put, PutAt, Seek ...) already
// do so for output failures, so a format writer only passes their false on.
#pragma once

#include <cstddef>
#include <new>

class Writer;

class FormatWriter {
 public:
  virtual ~FormatWriter() = default;

  // One page (one copy). Uses writer.flags WR_STARTED to tell the first page
  // of a file from later ones. true on success.
  virtual bool WritePage(Writer& writer) = 0;

  // End of the job (WR_FINAL is set): formats that collect pages complete
  // their file structures here. Also called after a failed job, with the exit
  // code set, so that temporary files can be removed.
  virtual bool Finish(Writer& writer) {
    (void)writer;
    return true;
  }
};

// Room inside the Writer for the format writer object.
constexpr std::size_t kFormatWriterStorage = 4096;
struct FormatWriterStorage {
  alignas(8) unsigned char bytes[kFormatWriterStorage];
};

// Builds a T in the storage. Every format writer fits; the assertions say so
// at compile time.
template <class T>
FormatWriter* BuildFormatWriter(FormatWriterStorage& storage) {
  static_assert(sizeof(T) <= kFormatWriterStorage, "format writer too large for its storage");
  static_assert(alignof(T) <= 8, "format writer needs stronger alignment than the pool gives");
  return new (storage.bytes) T();
}

// The format writer of an output format (Settings::outPcl ... outGp3), built
// in the storage; nullptr when this build has no writer for the format.
// Implemented in format_factory.cpp.
FormatWriter* CreateFormatWriter(int outputFormat, FormatWriterStorage& storage);

// The formats available so far (each in its own .cpp).
FormatWriter* CreatePclWriter(FormatWriterStorage& storage);
FormatWriter* CreateRawWriter(FormatWriterStorage& storage);
FormatWriter* CreateBmpWriter(FormatWriterStorage& storage);
FormatWriter* CreatePcxWriter(FormatWriterStorage& storage);
FormatWriter* CreateDcxWriter(FormatWriterStorage& storage);
FormatWriter* CreateTiffWriter(FormatWriterStorage& storage);
FormatWriter* CreatePdfWriter(FormatWriterStorage& storage);
FormatWriter* CreateGp4Writer(FormatWriterStorage& storage);
FormatWriter* CreateGp3Writer(FormatWriterStorage& storage);
