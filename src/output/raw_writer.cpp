// RAW output: the bare bitmap rows at the fax line width (216 bytes at
// 200 dpi, 324 at 300 dpi), no header; each page row is padded with white
// on the right. A multi-page job continues in the same file unless the
// output name is numbered, in which case every page gets its own file.
#include <cstdint>

#include "driver/settings.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

uint8_t zeros[512];  // white row and padding; never written to

class RawWriter final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    if (!gPage->StartReadOut()) return false;
    writer.flags |= Writer::WR_STARTED;
    ++writer.pagesWritten;
    if (writer.pagesWritten > 1 && writer.NextNumberedFile(false) == Writer::kNumberFailed) return false;

    uint16_t lineBytes = static_cast<uint16_t>(108 * gDpi / 100);
    uint16_t rowBytes = gPage->rowBytes;
    uint16_t pad = lineBytes > rowBytes ? static_cast<uint16_t>(lineBytes - rowBytes) : 0;
    const uint8_t* row;
    uint16_t length;
    output::RowBatch& batch = output::gRowBatch;
    for (;;) {
      int r = gPage->NextRow(row, length);
      if (r == 2) return batch.Flush(writer);
      if (r == 0) return false;
      if (!batch.Put(writer, length == 0 ? zeros : row, rowBytes)) return false;
      if (pad != 0 && !batch.Put(writer, zeros, pad)) return false;
    }
  }
};

}  // namespace

FormatWriter* CreateRawWriter(FormatWriterStorage& storage) { return BuildFormatWriter<RawWriter>(storage); }
