// The parsers of the fax image formats.
#pragma once

#include "input/reader.h"

// The parse function for an image input format (RAW, BMP, PCX, DCX, TIF,
// GP3), or nullptr when none is available.
ParseFn ImageParser(int inputFormat);
