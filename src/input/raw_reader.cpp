// RAW input: bare rows of fax width (108 bytes per 100 dpi), top row first,
// 1 = black.
#include <cstring>

#include "driver/messages.h"
#include "input/image_common.h"
#include "input/image_reader.h"
#include "page/page.h"

namespace {
const char kPrefix[] = "RAW - ";

bool AnyBitSet(const uint8_t* row, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (row[i] != 0) return true;
  return false;
}
}  // namespace

// Read() answers false at the end of the file as well as on a failure, so the exit code is checked
// after the loop before the page is ended.
int RawParse(Reader& reader) {
  const uint32_t rowBytes = 108u * image::DpiHundreds();
  const uint32_t size = static_cast<uint32_t>(reader.fileSize);
  // At 200 dpi a row takes 216 bytes, so a file of 2160 bytes holds 10 rows and one of 2200 is
  // refused.
  if (size % rowBytes != 0) {
    PrintError(kPrefix);
    PrintPair("", "Image file is not an even number");
    PrintUnsigned(" of ", rowBytes);
    PrintPair("", " byte scanlines.");
    SetExitCode(2);
    return 0;
  }
  const uint32_t rows = size / rowBytes;
  const bool standard = image::InputIsStandard(rows);
  const int32_t factor = standard ? 2 : 1;
  image::StartPage(rows, standard);

  uint8_t* row = image::gRowBuffer;
  // Rows still to move down before the next inked row. In standard mode each input row covers two
  // page rows: after an inked row pending is 1, one blank row makes it 3, and the next inked row
  // lands on page rows 4 and 5.
  int32_t pending = 0;
  while (reader.Read(row, rowBytes)) {
    if (!AnyBitSet(row, rowBytes)) {
      pending += factor;
      continue;
    }
    gPage->DownRows(pending);
    if (!image::PlaceRow(row, static_cast<uint16_t>(rowBytes))) return 0;
    if (standard) {
      gPage->DownRows(1);
      if (!image::PlaceRow(row, static_cast<uint16_t>(rowBytes))) return 0;
    }
    pending = 1;
  }
  if (GetExitCode() != 0) return 0;
  gPage->DownRows(pending);
  return reader.EndPage(0) ? 2 : 0;
}
