// BMP output: one page per file, an uncompressed 1-bit bottom-up bitmap with
// rows padded to four bytes; with sub-type F at 200 dpi the image is made the
// 1728-pixel fax width. A multi-page job needs a numbered output name.
#include <cstring>

#include "driver/settings.h"
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

constexpr uint32_t kHeaderSize = 62;

uint8_t zeros[1024];  // white rows and row padding; never written to

class BmpWriter final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    if (!output::StartOnePageFile(writer, "A BMP file can have only one page image per file.",
                                  "Use either an output file name of ?????001.BMP or use the -X001 switch.")) {
      return false;
    }

    const bool faxWidth = gSettings.outputType == 'F' && gDpi < 300;
    const uint32_t width = faxWidth ? 1728 : gPage->pageWidth;
    const uint32_t stride = (width / 8 + 3) / 4 * 4;
    const uint32_t rowBytes = gPage->rowBytes < stride ? gPage->rowBytes : stride;
    const uint32_t padding = stride - rowBytes;
    const uint32_t rows = gPage->rowsLeft;

    uint8_t header[kHeaderSize] = {'B', 'M'};
    output::Store32(header + 10, kHeaderSize);
    output::Store32(header + 14, 40);
    output::Store32(header + 18, width);
    output::Store32(header + 22, rows);
    output::Store16(header + 26, 1);
    output::Store16(header + 28, 1);
    output::Store32(header + 38, gPage->xDpi / 100u * 3937u);
    uint32_t yPerMetre = gPage->yDpi / 100u * 3937u;
    if (output::FaxStandard()) yPerMetre /= 2;
    output::Store32(header + 42, yPerMetre);
    output::Store32(header + 46, 2);
    header[54] = header[55] = header[56] = 0xFF;  // entry 0 white, entry 1 black
    if (!writer.Put(header, kHeaderSize)) return false;

    // Rows go bottom-up: the first page row is the last in the file.
    const uint32_t areaEnd = kHeaderSize + rows * stride;
    const uint8_t* row;
    uint16_t length;
    for (uint32_t i = 0;; ++i) {
      int r = gPage->NextRow(row, length);
      if (r == 0) return false;
      if (r == 2) break;
      if (writer.Seek(0, areaEnd - (i + 1) * stride) < 0) return false;
      if (!writer.Put(length == 0 ? zeros : row, rowBytes)) return false;
      if (padding != 0 && !writer.Put(zeros, padding)) return false;
    }
    uint32_t size = writer.Position();
    if (writer.highWater > size) size = writer.highWater;
    output::Store32(header + 2, size);
    if (writer.Seek(0, 0) < 0) return false;
    return writer.Put(header, 14);
  }
};

}  // namespace

FormatWriter* CreateBmpWriter(FormatWriterStorage& storage) { return BuildFormatWriter<BmpWriter>(storage); }
