// DCX output: a 4096-byte header (magic number and the file offsets of the
// pages) followed by the pages as PCX images, at most 1021 per file.
#include "driver/messages.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/pcx_coder.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

constexpr uint32_t kHeaderSize = 4096;
constexpr uint32_t kMagic = 987654321;
constexpr uint16_t kMaxPages = 1021;

class DcxWriter final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    // A page that cannot be read out gets no entry in the page table.
    if (!gPage->StartReadOut()) return false;
    if ((writer.flags & Writer::WR_STARTED) == 0) {
      uint8_t header[kHeaderSize] = {};
      output::Store32(header, kMagic);
      if (!writer.Put(header, kHeaderSize)) return false;
      writer.flags |= Writer::WR_STARTED;
    }
    const uint16_t k = writer.pagesWritten;
    if (k >= kMaxPages) {
      PrintError("Maximum pages in DCX file reached.");
      SetExitCode(54);
      return false;
    }
    ++writer.pagesWritten;
    uint8_t entry[4];
    output::Store32(entry, writer.Position());
    if (!writer.PutAt(4 + 4u * k, entry, 4)) return false;
    return coder.WritePage(writer);
  }

 private:
  PcxCoder coder;
};

}  // namespace

FormatWriter* CreateDcxWriter(FormatWriterStorage& storage) { return BuildFormatWriter<DcxWriter>(storage); }
