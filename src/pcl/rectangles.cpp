// Stand-in for rectangles and patterns until they exist: sizes place the
// cursor on the first line, a user pattern's data are read past, a fill marks
// the page without drawing.
#include "pcl/rectangles.h"

#include "input/reader.h"
#include "page/page.h"
#include "pcl/page_control.h"
#include "pcl/pcl_parser.h"

int PclRectangleCommand(Reader& reader, uint8_t group, uint8_t param) {
  if (group != 'c') return 1;
  switch (param) {
    case 'A': case 'B': case 'H': case 'V':
      FirstLinePlacement();
      return 1;
    case 'W':
      return SkipData(reader, reader.valueInt);
    case 'P':
      gPage->SetFlag(Page::PG_DIRTY, true);
      return 1;
    default:
      return 1;
  }
}

void PclRectangleReset() {}
