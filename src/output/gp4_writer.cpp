// GP4 output: raw CCITT Group 4 (T.6) pages. Sub-type letters: none, * and +
// plain; = and - least significant bit first; # one file per page; _ one
// file per page, least significant bit first. Every page is coded against an
// all-white first reference row and ends with its last bits completed by zero
// bits and the end-of-page codes.
#include "driver/messages.h"
#include "driver/settings.h"
#include "output/fax_encoder.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

class Gp4Writer final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    if (!gPage->StartReadOut()) return false;
    const char letter = gSettings.outputType;
    const bool lsb = letter == '=' || letter == '-' || letter == '_';
    const bool perPage = letter == '#' || letter == '_';
    ++writer.pagesWritten;
    writer.rowCount = 0;
    writer.byteCount = 0;
    if (perPage && writer.pagesWritten > 1) {
      if (!output::NextPageFile(writer, true, "A GP4 file of this sub-type can have only one page image per file.",
                                "Use the -X001 switch.")) {
        return false;
      }
      writer.flags &= static_cast<uint8_t>(~Writer::WR_STARTED);
    }
    if ((writer.flags & Writer::WR_STARTED) == 0) {
      gFaxEncoder.Init2D(output::FaxLineWidth(), lsb);
      static const uint8_t kEnd[9] = {0x00, 0x10, 0x01, 0x00, 0x10, 0x01, 0x00, 0x10, 0x01};
      static const uint8_t kEndLsb[9] = {0x00, 0x08, 0x80, 0x00, 0x08, 0x80, 0x00, 0x08, 0x80};
      endBytes = lsb ? kEndLsb : kEnd;
      writer.flags |= Writer::WR_STARTED;
    }
    gFaxEncoder.StartPage();

    output::RowBatch& batch = output::gRowBatch;
    for (;;) {
      uint16_t coded;
      const int r = output::NextCodedRow(coded, "Encoding Group 4 FAX data.");
      if (r == 0) return false;
      if (r == 2) break;
      if (coded != 0 && !batch.Put(writer, gFaxEncoder.out, coded)) return false;
      writer.rowCount = static_cast<uint16_t>(writer.rowCount + 1);
      writer.byteCount += coded;
    }
    // Zero bits complete the last byte: they merge into the zeros of the
    // end codes, where one bits would read as further rows.
    uint16_t last = gFaxEncoder.PadBits();
    if (last != 0 && !batch.Put(writer, gFaxEncoder.out, last)) return false;
    return batch.Put(writer, endBytes, 9) && batch.Flush(writer);
  }

 private:
  const uint8_t* endBytes = nullptr;
};

}  // namespace

FormatWriter* CreateGp4Writer(FormatWriterStorage& storage) { return BuildFormatWriter<Gp4Writer>(storage); }
