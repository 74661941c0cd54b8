// Stand-in for raster graphics until the raster commands exist: the mode is
// entered and left, row data are read past without drawing (a row still
// marks the page).
#include "pcl/raster.h"

#include "input/reader.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_parser.h"
#include "pcl/pcl_state.h"

namespace {

// After a row, raster graphics goes on only when the next sequence (CR and LF
// passed over) is another ESC *b, *r or *t.
int EndRasterUnlessContinued(Reader& r) {
  uint16_t n = 0;
  uint8_t b;
  for (;;) {
    if (!r.PeekAt(b, n)) return 2;
    if (b != '\r' && b != '\n') break;
    if (++n >= 32) break;
  }
  uint8_t star, group;
  if (b == 27 && r.PeekAt(star, n + 1) && star == '*' && r.PeekAt(group, n + 2) &&
      (group == 'b' || group == 'r' || group == 't')) {
    return 1;
  }
  r.flags &= static_cast<uint16_t>(~PM_RASTER);
  return 1;
}

}  // namespace

int PclRasterCommand(Reader& reader, uint8_t group, uint8_t param) {
  if (group == 'b' && param == 'W') {
    if (!(reader.flags & PM_RASTER)) {
      reader.flags |= PM_RASTER;
      FirstLinePlacement();
    }
    if (SkipData(reader, reader.valueInt) != 1) return 2;
    if (reader.valueInt > 0) gPage->SetFlag(Page::PG_DIRTY, true);
    return EndRasterUnlessContinued(reader);
  }
  if (group == 'r' && param == 'A' && !(reader.flags & PM_RASTER)) {
    reader.flags |= PM_RASTER;
    FirstLinePlacement();
  }
  if (group == 'r' && (param == 'B' || param == 'C')) reader.flags &= static_cast<uint16_t>(~PM_RASTER);
  return 1;
}

void PclRasterReset(Reader& reader) { reader.flags &= static_cast<uint16_t>(~PM_RASTER); }
