// TIFF output in the style of TIFF Class F: little-endian, one strip and one
// directory per page, chained in page order; CCITT Group 3 one-dimensional
// rows with EOLs (compression 3) or Group 4 (compression 4); fax resolution.
//
// Sub-type letters: none and - Group 3, least significant bit first; + and 3
// Group 3, most significant bit first; 4 Group 4; F and G as none and + with
// one file per page. Every page leaves a complete, readable file behind it.
#include <cstring>

#include "driver/messages.h"
#include "driver/settings.h"
#include "output/fax_encoder.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

using output::Store16;
using output::Store32;

constexpr uint32_t kProducerOffset = 8;
constexpr uint32_t kProducerLength = sizeof(output::kProducer);  // with its NUL
static_assert(kProducerLength == 48, "the producer string fills 48 bytes");
constexpr uint32_t kXResOffset = kProducerOffset + kProducerLength;
constexpr uint32_t kYResOffset = kXResOffset + 8;
constexpr uint16_t kEntries = 18;
constexpr uint32_t kIfdSize = 2 + kEntries * 12 + 4;
constexpr uint32_t kPageNumberEntry = 15;  // index of tag 297 in the directory

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5, kAscii = 2 };

class TiffWriter final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    if (!gPage->StartReadOut()) return false;
    const char letter = gSettings.outputType;
    const bool perPage = letter == 'F' || letter == 'G';
    const bool group4 = letter == '4';
    const bool lsb = !group4 && (letter == 0 || letter == '-' || letter == 'F');
    ++writer.pagesWritten;
    const uint16_t n = writer.pagesWritten;
    if (perPage && n > 1) {
      if (!output::NextPageFile(writer, true, "A TIFF file of this sub-type can have only one page image per file.",
                                "Use the -X001 switch.")) {
        return false;
      }
      writer.flags &= static_cast<uint8_t>(~Writer::WR_STARTED);
    }
    if ((writer.flags & Writer::WR_STARTED) == 0) {
      if (!StartFile(writer, group4, lsb)) return false;
      firstPage = n;
    }

    const uint32_t stripOffset = writer.Position();
    writer.rowCount = gPage->rowsLeft;
    writer.byteCount = 0;
    output::RowBatch& batch = output::gRowBatch;
    if (group4) {
      gFaxEncoder.StartPage();
    } else {
      if (!batch.Put(writer, eolBytes, 2)) return false;
      writer.byteCount = 2;
    }
    for (;;) {
      uint16_t codedLength;
      const int r = output::NextCodedRow(codedLength, "Encoding Group 3 FAX data.");
      if (r == 0) return false;
      if (r == 2) break;
      if (codedLength != 0 && !batch.Put(writer, gFaxEncoder.out, codedLength)) return false;
      writer.byteCount += codedLength;
    }
    if (group4) {
      uint16_t last = gFaxEncoder.FlushBits();
      if (!batch.Put(writer, gFaxEncoder.out, last)) return false;
      writer.byteCount += last;
    } else {
      // The final byte of the last row's EOL is left off.
      if (!batch.Back(writer, 1)) return false;
      writer.byteCount -= 1;
    }
    if (!batch.Flush(writer)) return false;
    // Directories begin on a word boundary; the pad byte is not strip data.
    if ((writer.Position() & 1) != 0) {
      const uint8_t zero = 0;
      if (!writer.Put(&zero, 1)) return false;
    }

    const uint32_t ifdOffset = writer.Position();
    uint8_t link[4];
    Store32(link, ifdOffset);
    if (!writer.PutAt(linkOffset, link, 4)) return false;

    uint8_t ifd[kIfdSize];
    uint8_t* p = ifd;
    Store16(p, kEntries);
    p += 2;
    const uint32_t rows = writer.rowCount;
    auto entry = [&p](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
      Store16(p, tag);
      Store16(p + 2, type);
      Store32(p + 4, count);
      Store32(p + 8, value);
      p += 12;
    };
    entry(254, kLong, 1, 2);
    entry(256, kLong, 1, output::FaxLineWidth());
    entry(257, kLong, 1, rows);
    entry(258, kShort, 1, 1);
    entry(259, kShort, 1, group4 ? 4 : 3);
    entry(262, kShort, 1, 0);
    entry(266, kShort, 1, lsb ? 2 : 1);
    entry(273, kLong, 1, stripOffset);
    entry(277, kShort, 1, 1);
    entry(278, kLong, 1, rows);
    entry(279, kLong, 1, writer.byteCount);
    entry(282, kRational, 1, kXResOffset);
    entry(283, kRational, 1, kYResOffset);
    entry(group4 ? 293 : 292, kLong, 1, group4 ? 0 : 4);
    entry(296, kShort, 1, 2);
    // PageNumber: two SHORTs, the 0-based page number and the page count.
    entry(297, kShort, 2, static_cast<uint32_t>(n - 1) | (static_cast<uint32_t>(n) << 16));
    entry(305, kAscii, kProducerLength, kProducerOffset);
    entry(327, kShort, 1, 0);
    Store32(p, 0);
    if (!writer.Put(ifd, kIfdSize)) return false;
    linkOffset = ifdOffset + kIfdSize - 4;
    if (n == firstPage) firstPageNumber = ifdOffset + 2 + kPageNumberEntry * 12 + 8;

    // The first page of the file learns the page count so far.
    if (n > 1) {
      uint8_t value[4];
      Store16(value, 0);
      Store16(value + 2, n);
      if (!writer.PutAt(firstPageNumber, value, 4)) return false;
    }
    return true;
  }

 private:
  bool StartFile(Writer& writer, bool group4, bool lsb) {
    uint8_t header[kYResOffset + 8] = {'I', 'I', 42, 0};
    std::memcpy(header + kProducerOffset, output::kProducer, sizeof output::kProducer);
    const bool highRes = gDpi >= 300;
    const uint32_t xRes = highRes ? gPage->xDpi : 204;
    uint32_t yRes = highRes ? gPage->yDpi : 196;
    if (output::FaxStandard()) yRes /= 2;
    Store32(header + kXResOffset, xRes);
    Store32(header + kXResOffset + 4, 1);
    Store32(header + kYResOffset, yRes);
    Store32(header + kYResOffset + 4, 1);
    if (!writer.Put(header, sizeof header)) return false;
    linkOffset = 4;

    const uint16_t lineWidth = output::FaxLineWidth();
    eolBytes[0] = 0x00;
    eolBytes[1] = lsb ? 0x80 : 0x01;
    if (group4)
      gFaxEncoder.Init2D(lineWidth, false);
    else
      gFaxEncoder.Init1D(lineWidth, lsb, true, 0);
    writer.flags |= Writer::WR_STARTED;
    return true;
  }

  uint32_t linkOffset = 4;       // where the next directory's offset goes
  uint32_t firstPageNumber = 0;  // the PageNumber value of the file's first directory
  uint16_t firstPage = 1;
  uint8_t eolBytes[2] = {};
};

}  // namespace

FormatWriter* CreateTiffWriter(FormatWriterStorage& storage) { return BuildFormatWriter<TiffWriter>(storage); }
