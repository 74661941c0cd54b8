// Stand-in for soft-font download until the soft-font store exists: header
// and character data are read past.
#include "pcl/softfont.h"

#include "input/reader.h"
#include "pcl/pcl_parser.h"

int PclFontDownload(Reader& reader) { return SkipData(reader, reader.valueInt); }

int PclFontControl(Reader&, uint8_t) { return 1; }

void PclSoftFontReset() {}

void PclDeleteTemporaryFonts() {}
