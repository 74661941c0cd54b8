// Stand-in until the PCL interpreter lands: it consumes the input and ends a
// page at each form feed, so that jobs run from input to output.
#include "pcl/pcl_parser.h"

#include "input/reader.h"

int PclStartJob(Reader& reader) {
  reader.parse = PclParse;
  return 1;
}

int PclParse(Reader& reader) {
  uint8_t b;
  while (reader.GetByte(b)) {
    if (b == 0x0C) return reader.EndPage(0) ? 1 : 0;
  }
  return 2;
}
