// Raster graphics commands (ESC *b, ESC *r, ESC *t R).
#pragma once

#include <cstdint>

class Reader;

// group is 'b', 'r' or 't'; param the upper-case parameter character.
int PclRasterCommand(Reader& reader, uint8_t group, uint8_t param);
// Printer reset of the raster state.
void PclRasterReset(Reader& reader);
