// PCX output: one page per file, run-length coded rows; with sub-type I at
// 200 dpi the image is made the 1728-pixel fax width. A multi-page job needs
// a numbered output name (out001.pcx or -X001).
#include "output/format_util.h"
#include "output/format_writer.h"
#include "output/pcx_coder.h"
#include "output/writer.h"
#include "page/page.h"

namespace {

class PcxWriter final : public FormatWriter {
 public:
  bool WritePage(Writer& writer) override {
    if (!output::StartOnePageFile(writer, "A PCX file can have only one page image per file.",
                                  "Use either an output file name of ?????001.PCX or use the -X001 switch.")) {
      return false;
    }
    return coder.WritePage(writer);
  }

 private:
  PcxCoder coder;
};

}  // namespace

FormatWriter* CreatePcxWriter(FormatWriterStorage& storage) { return BuildFormatWriter<PcxWriter>(storage); }
