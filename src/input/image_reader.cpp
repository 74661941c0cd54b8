// Stand-in until the image readers land: no image format is readable yet.
#include "input/image_reader.h"

ParseFn ImageParser(int) { return nullptr; }
