// GP3 output: raw CCITT Group 3 one-dimensional rows in the file layouts of
// fax servers and fax boards, chosen by the output sub-type letter:
//
//   none * +  = -   one file, EOL per row and RTC; + and - fill short rows to
//                   24 bytes; = and - least significant bit first
//   # _             one file per page (_ least significant bit first)
//   B               one file per page with a 128-byte header
//   D               one file per page, no EOLs, each row behind 1B 7A 03 and
//                   its length
//   J               one file, least significant bit first, no EOLs, each row
//                   behind its length, a 16-bit 0 between pages
//   S               one "QLIIFAX" file with a page table
//   Z               one file per page with an 8-byte header, no RTC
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

struct Layout {
  bool eol;      // EOL per row and a leading EOL per page
  bool rtc;      // the page ends with six EOLs
  bool lsb;      // least significant bit first
  bool min24;    // coded rows are filled to at least 24 bytes
  bool perPage;  // one file per page
  char kind;     // 0, or the layout letter with a header or row prefixes
};

Layout LayoutOf(char letter) {
  switch (letter) {
    case '+': return {true, true, false, true, false, 0};
    case '=': return {true, true, true, false, false, 0};
    case '-': return {true, true, true, true, false, 0};
    case '#': return {true, true, false, false, true, 0};
    case '_': return {true, true, true, false, true, 0};
    case 'B': return {true, true, false, false, true, 'B'};
    case 'D': return {false, false, false, false, true, 'D'};
    case 'J': return {false, false, true, false, false, 'J'};
    case 'S': return {true, true, true, true, false, 'S'};
    case 'Z': return {true, false, true, true, true, 'Z'};
    default: return {true, true, false, false, false, 0};  // none and *
  }
}

constexpr uint32_t kBHeaderSize = 128;
constexpr uint32_t kZHeaderSize = 8;
constexpr uint32_t kSHeaderSize = 1536;
// Page table entries at 28 + 4n (n = 1, 2, ...) up to the end of the header;
// the entry after the last page holds the end of the data.
constexpr uint16_t kSMaxPages = (kSHeaderSize - 32) / 4 - 1;
constexpr uint32_t kMinRow = 24;

class Gp3Writer final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    if (!gPage->StartReadOut()) return false;
    layout = LayoutOf(gSettings.outputType);
    if (layout.kind == 'S' && (writer.flags & Writer::WR_STARTED) && sPages >= kSMaxPages) {
      PrintError("Maximum pages in GP3 file reached.");
      SetExitCode(54);
      return false;
    }
    ++writer.pagesWritten;
    writer.rowCount = 0;
    writer.byteCount = 0;
    if (layout.perPage && writer.pagesWritten > 1) {
      if (!output::NextPageFile(writer, true, "A GP3 file of this sub-type can have only one page image per file.",
                                "Use the -X001 switch.")) {
        return false;
      }
      writer.flags &= static_cast<uint8_t>(~Writer::WR_STARTED);
    }
    if (writer.flags & Writer::WR_STARTED) {
      if (layout.kind == 'J') {
        const uint8_t zero[2] = {0, 0};
        if (!writer.Put(zero, 2)) return false;
      }
    } else if (!SetUp(writer)) {
      return false;
    }

    const uint32_t pageStart = writer.Position();
    if (layout.eol) {
      if (!writer.Put(eolBytes, 2)) return false;
      writer.rowCount = static_cast<uint16_t>(writer.rowCount + 1);
      writer.byteCount += 2;
    }
    output::RowBatch& batch = output::gRowBatch;
    for (;;) {
      uint16_t codedLength;
      const int r = output::NextCodedRow(codedLength, "Encoding Group 3 FAX data.");
      if (r == 0) return false;
      if (r == 2) break;
      if (!PutRow(writer, batch, gFaxEncoder.out, codedLength)) return false;
    }
    if (layout.rtc) {
      writer.rowCount = static_cast<uint16_t>(writer.rowCount + 6);
      writer.byteCount += 8;
      // The last row's EOL byte is taken back; its zero bits and the nine
      // bytes make six EOLs in a row.
      if (!batch.Back(writer, 1) || !batch.Put(writer, rtcBytes, sizeof rtcBytes)) return false;
    }
    return batch.Flush(writer) && Trailer(writer, pageStart);
  }

 private:
  bool SetUp(Writer& writer) {
    const uint16_t lineWidth = output::FaxLineWidth();
    eolBytes[0] = 0x00;
    eolBytes[1] = layout.lsb ? 0x80 : 0x01;
    static const uint8_t kRtc[9] = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
    static const uint8_t kRtcLsb[9] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
    std::memcpy(rtcBytes, layout.lsb ? kRtcLsb : kRtc, sizeof rtcBytes);
    gFaxEncoder.Init1D(lineWidth, layout.lsb, layout.eol, 0);

    uint8_t header[kSHeaderSize] = {};
    uint32_t headerSize = 0;
    switch (layout.kind) {
      case 'B': {
        // The resolution and width fields follow the page; at 200 dpi they
        // are the fixed 200 x 200 (100) and 1728.
        const uint16_t dpi = gDpi >= 300 ? 300 : 200;
        header[0] = 0xBB;
        Store16(header + 1, 1);
        header[3] = 1;
        Store16(header + 4, dpi);
        Store16(header + 6, output::FaxStandard() ? dpi / 2 : dpi);
        header[8] = output::FaxStandard() ? 0 : 1;
        Store16(header + 9, lineWidth);
        header[11] = 1;
        header[12] = 1;
        headerSize = kBHeaderSize;
        break;
      }
      case 'Z':
        headerSize = kZHeaderSize;
        break;
      case 'S':
        std::memcpy(header, "QLIIFAX ", 8);
        headerSize = kSHeaderSize;
        sPages = 0;
        sTotalRows = 0;
        break;
      default:
        break;
    }
    if (headerSize != 0 && !writer.Put(header, headerSize)) return false;
    writer.flags |= Writer::WR_STARTED;
    return true;
  }

  bool PutRow(Writer& writer, output::RowBatch& batch, const uint8_t* coded, uint16_t length) {
    uint8_t filled[kMinRow];
    if (layout.min24 && length < kMinRow) {
      // Zero bytes go in before the final EOL byte.
      std::memcpy(filled, coded, length - 1u);
      std::memset(filled + length - 1, 0, kMinRow - length);
      filled[kMinRow - 1] = coded[length - 1];
      coded = filled;
      length = kMinRow;
    }
    uint8_t prefix[5];
    uint32_t prefixLength = 0;
    if (layout.kind == 'D') {
      prefix[0] = 0x1B;
      prefix[1] = 0x7A;
      prefix[2] = 0x03;
      prefixLength = 3;
    }
    if (layout.kind == 'D' || layout.kind == 'J') {
      Store16(prefix + prefixLength, length);
      prefixLength += 2;
    }
    if (prefixLength != 0 && !batch.Put(writer, prefix, prefixLength)) return false;
    if (!batch.Put(writer, coded, length)) return false;
    writer.rowCount = static_cast<uint16_t>(writer.rowCount + 1);
    writer.byteCount += length;
    return true;
  }

  bool Trailer(Writer& writer, uint32_t pageStart) {
    uint8_t field[16] = {};
    switch (layout.kind) {
      case 'B':
        Store16(field, writer.rowCount);
        return writer.PutAt(45, field, 2);
      case 'Z':
        Store16(field, output::FaxStandard() ? 1 : 0);
        Store16(field + 6, writer.rowCount);
        return writer.PutAt(0, field, kZHeaderSize);
      case 'S': {
        const uint8_t zeros[9] = {};
        if (!writer.Put(zeros, sizeof zeros)) return false;
        ++sPages;
        sTotalRows += writer.rowCount;
        Store16(field, sPages);
        Store16(field + 2, writer.rowCount);
        Store32(field + 4, sTotalRows);
        Store16(field + 8, output::FaxStandard() ? 2 : 1);
        Store16(field + 10, 1);
        if (!writer.PutAt(8, field, 12)) return false;
        uint8_t entries[8];
        Store32(entries, pageStart);
        Store32(entries + 4, writer.Position());
        return writer.PutAt(28 + 4u * sPages, entries, 8);
      }
      default:
        return true;
    }
  }

  Layout layout{};
  uint8_t eolBytes[2] = {};
  uint8_t rtcBytes[9] = {};
  uint16_t sPages = 0;       // pages in the QLIIFAX file
  uint32_t sTotalRows = 0;   // rows of all its pages
};

}  // namespace

FormatWriter* CreateGp3Writer(FormatWriterStorage& storage) { return BuildFormatWriter<Gp3Writer>(storage); }
