// The hand-over between PCL and the HP-GL/2 interpreter.
#pragma once

#include <cstdint>

class Reader;

namespace Hpgl {
// Runs HP-GL/2 on the Reader after ESC %#B until a sequence leaves it.
// 0 when the input ended inside HP-GL/2, else 1.
int Enter(Reader& reader);
// HP-GL/2 defaults (printer reset, page size, orientation and direction).
void Init(uint16_t xDpi, uint16_t yDpi);
}  // namespace Hpgl
