#include "output/format_util.h"

#include "driver/messages.h"
#include "output/fax_encoder.h"
#include "page/page.h"

namespace output {

RowBatch gRowBatch;

bool NextPageFile(Writer& writer, bool extensionOnly, const char* error, const char* hint) {
  switch (writer.NextNumberedFile(extensionOnly)) {
    case Writer::kNumberSwitched:
      return true;
    case Writer::kNumberFailed:
      return false;
    case Writer::kNoNumbering:
      break;
  }
  PrintError(error);
  if (hint != nullptr) PrintHint(hint);
  SetExitCode(54);
  return false;
}

bool StartOnePageFile(Writer& writer, const char* error, const char* hint) {
  // The page is prepared first: a page that cannot be read out (its PCX
  // page image failed) leaves no empty numbered file behind.
  if (!gPage->StartReadOut()) return false;
  const bool switched = writer.pagesWritten == 0 || NextPageFile(writer, false, error, hint);
  ++writer.pagesWritten;
  if (!switched) return false;
  writer.flags |= Writer::WR_STARTED;
  return true;
}

[[gnu::hot]] int NextCodedRow(uint16_t& length, const char* error) {
  const uint8_t* row;
  uint16_t rowLength;
  const int r = gPage->NextRow(row, rowLength);
  if (r != 1) return r;
  length = rowLength == 0 ? gFaxEncoder.EncodeWhiteRow() : gFaxEncoder.EncodeRow(row, rowLength);
  if ((length & FaxEncoder::kFailed) != 0) {
    PrintError(error);
    SetExitCode(54);
    return 0;
  }
  return 1;
}

}  // namespace output
