/*
 * Maps an input format setting to the function that parses its pages; formats without a case here
 * give nullptr.
 */
#include "input/image_reader.h"

#include "driver/settings.h"

ParseFn ImageParser(int inputFormat) {
  switch (inputFormat) {
    case Settings::inRaw: return RawParse;
    case Settings::inBmp: return BmpParse;
    case Settings::inPcx: return PcxParse;
    case Settings::inDcx: return DcxParse;
    case Settings::inTif: return TiffParse;
    case Settings::inGp3: return Gp3Parse;
    default: return nullptr;
  }
}
