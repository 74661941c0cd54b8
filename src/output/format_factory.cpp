/*
 * Picks the concrete writer for a format number with a single switch, leaving construction to each
 * format's own Create function.
 */
#include "driver/settings.h"
#include "output/format_writer.h"

// The result lives inside storage, so it must be ended by a destructor call, not delete, before
// storage is reused.
FormatWriter* CreateFormatWriter(int outputFormat, FormatWriterStorage& storage) {
  switch (outputFormat) {
    case Settings::outPcl:
      return CreatePclWriter(storage);
    case Settings::outRaw:
      return CreateRawWriter(storage);
    case Settings::outBmp:
      return CreateBmpWriter(storage);
    case Settings::outPcx:
      return CreatePcxWriter(storage);
    case Settings::outDcx:
      return CreateDcxWriter(storage);
    case Settings::outTif:
      return CreateTiffWriter(storage);
    case Settings::outPdf:
      return CreatePdfWriter(storage);
    case Settings::outGp4:
      return CreateGp4Writer(storage);
    case Settings::outGp3:
      return CreateGp3Writer(storage);
    // Nothing has been built in storage here, so there is no object to destroy.
    default:
      return nullptr;
  }
}
