// GP3 input (a raw Group 3 stream, pages separated by RTC) and the page
// decoding shared with TIFF Class F input: the Reader and the Page behind the
// decoder's source and sink.
#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "input/g3_decoder.h"
#include "input/g3_tables.h"
#include "input/image_common.h"
#include "input/image_reader.h"
#include "page/page.h"

namespace {

const char kPrefix[] = "GP3 - ";
// A file with fewer unread bytes than this after a page holds no further page.
constexpr int32_t kMinPageBytes = 8;

G3Decoder gDecoder;

// The Reader's buffer as the decoder's window. For a TIFF page with strip
// byte counts the window stops at the end of each strip, and NextSegment
// moves on to the next strip.
class ReaderSource : public G3Source {
 public:
  ReaderSource(Reader& reader, const G3Strips* strips, uint32_t maxStrips)
      : reader_(reader), strips_(strips) {
    if (strips_ != nullptr && strips_->firstCount != 0) {
      limited_ = true;
      budget_ = strips_->firstCount;
      stripsLeft_ = (strips_->count < maxStrips ? strips_->count : maxStrips);
      if (stripsLeft_ > 0) --stripsLeft_;
    }
    Load();
  }

  bool Refill() override {
    Commit();
    if (limited_ && budget_ == 0) return false;
    if (reader_.available == 0 && !reader_.Fill()) {
      ended_ = true;
      Load();
      return false;
    }
    Load();
    return next < end;
  }

  void Ensure(uint16_t n) override {
    Commit();
    if (reader_.available < n) reader_.RePosition(static_cast<uint16_t>(n - 1));
    Load();
  }

  bool NextSegment() override {
    Commit();
    if (stripsLeft_ == 0 || GetExitCode() != 0) return false;
    ++index_;
    --stripsLeft_;
    uint32_t offset = 0;
    bool ok = ReadValue(strips_->offsetsAt + index_ * strips_->offsetSize, strips_->offsetSize, offset) &&
              ReadValue(strips_->countsAt + index_ * strips_->countSize, strips_->countSize, budget_);
    if (ok) ok = reader_.Seek(0, offset) >= 0 && GetExitCode() == 0;
    if (!ok) budget_ = 0;
    ended_ = false;
    Load();
    return ok;
  }

  // Hands the consumed bytes back to the Reader.
  void Commit() {
    uint32_t used = static_cast<uint32_t>(next - reader_.cursor);
    reader_.cursor += used;
    reader_.available = static_cast<uint16_t>(reader_.available - used);
    if (limited_) budget_ -= used < budget_ ? used : budget_;
  }

  // The decoder met the end of the file (not only of a strip).
  bool Ended() const { return ended_; }

 private:
  void Load() {
    next = reader_.cursor;
    end = reader_.cursor + reader_.available;
    if (limited_ && static_cast<uint32_t>(end - next) > budget_) end = next + budget_;
  }

  // Reads a 2- or 4-byte little-endian value at a file position.
  bool ReadValue(uint32_t at, uint8_t size, uint32_t& value) {
    uint8_t bytes[4] = {};
    if (reader_.Seek(0, at) < 0 || GetExitCode() != 0 || !reader_.Read(bytes, size)) return false;
    value = bytes[0] | static_cast<uint32_t>(bytes[1]) << 8;
    if (size == 4) value |= static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return true;
  }

  Reader& reader_;
  const G3Strips* strips_;
  uint32_t stripsLeft_ = 0;
  uint32_t index_ = 0;
  bool limited_ = false;
  uint32_t budget_ = 0;
  bool ended_ = false;
};

class PageSink : public G3Sink {
 public:
  bool PutRow(const uint8_t* row, uint16_t n) override { return image::PlaceRow(row, n); }
  void DownRows(int32_t rows) override { gPage->DownRows(rows); }
};

// Unread bytes of the input, counting those the decoder holds undecoded.
int32_t BytesLeft(const Reader& reader) {
  return reader.fileSize - (reader.consumed - reader.available) + gDecoder.BufferedBytes();
}

// The first call: checks the start of the stream and chooses the bit order.
int Gp3Header(Reader& reader) {
  if (gSettings.inputType == 'D') {
    uint8_t header[3];
    if (!reader.Read(header, 3)) {
      if (GetExitCode() != 0) return 0;
      return image::Fail(kPrefix, " DCE Reading header.");
    }
    if (std::memcmp(header, kG3DceHeader, 3) != 0 || gDpi != 200) {
      return image::Fail(kPrefix, "Invalid image file.");
    }
  } else {
    uint8_t header[32];
    if (!reader.Read(header, sizeof header)) {
      if (GetExitCode() != 0) return 0;
      return image::Fail(kPrefix, "Reading header.");
    }
    if (reader.Seek(0, 0) < 0 || GetExitCode() != 0) return 0;
    int first = 1;
    while (first < 32 && header[first] == 0) ++first;
    // The end of an EOL and the start of the white make-up code for 1728, at
    // any bit position.
    auto eolThen1728 = [](uint8_t b) {
      for (int shift = 0; shift < 8; ++shift)
        if (b == (0xA6 >> shift)) return true;
      return false;
    };
    if (header[0] != 0 || first == 32) return image::Fail(kPrefix, "Invalid image file.");
    if (!eolThen1728(header[first])) {
      if (!eolThen1728(kG3ReverseBits[header[first]])) return image::Fail(kPrefix, "Invalid image file.");
      reader.flags |= image::IR_LSB_FIRST;
    }
  }
  reader.flags |= image::IR_STARTED;
  gDecoder.Reset();
  return 1;
}

}  // namespace

int G3DecodePage(Reader& reader, uint32_t rows, const G3Strips* strips, bool standard) {
  const bool gp3 = strips == nullptr;
  G3Options options;
  options.rowBytes = gPage->rowBytes;
  options.lsbFirst = (reader.flags & image::IR_LSB_FIRST) != 0;
  options.inverted = (reader.flags & image::IR_BLACK_FIRST) != 0;
  options.doubleRows = standard;
  options.resync = gp3;
  options.dce = gp3 && gSettings.inputType == 'D';
  options.blankRow = gDpi >= 300 ? kG3BlankRow300 : kG3BlankRow200;
  options.blankLength = 4;
  if (!gp3) gDecoder.Reset();
  if (gp3) std::memset(image::gRowBuffer, 0, sizeof image::gRowBuffer);
  gPage->MoveTo(0, 0);

  ReaderSource source(reader, strips, rows);
  PageSink sink;
  G3End end = gDecoder.DecodePage(source, sink, options, rows);
  source.Commit();
  if (GetExitCode() != 0 || end == G3End::Failed) return 0;
  if (end == G3End::Invalid) return image::Fail(kPrefix, "Invalid code encountered.");

  if (gp3) {
    // Nothing but fill after the last page: no empty page is written.
    if (end == G3End::InputEnd && gDecoder.RowsCounted() == 0) return 2;
    int32_t y = gPage->GetY();
    gPage->paperCode = image::PaperForLength(y < 0 ? 0 : static_cast<uint32_t>(y));
  }
  if (!reader.EndPage(0)) return 0;
  if (gp3) return BytesLeft(reader) < kMinPageBytes ? 2 : 1;
  return end == G3End::InputEnd && source.Ended() ? 2 : 1;
}

int Gp3Parse(Reader& reader) {
  if ((reader.flags & image::IR_STARTED) == 0 && Gp3Header(reader) == 0) return 0;
  // Pages are as long as the page image; standard rows take two page rows.
  uint32_t rows = gPage->pageRows;
  if (gSettings.Has2(Settings::inputFaxStandard)) rows /= 2;
  return G3DecodePage(reader, rows, nullptr, gSettings.Has2(Settings::inputFaxStandard));
}
