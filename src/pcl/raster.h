// Raster graphics commands (ESC *b, ESC *r, ESC *t R).
#pragma once

#include <cstdint>

class Reader;

// group is 'b', 'r' or 't'; param the upper-case parameter character.
int PclRasterCommand(Reader& reader, uint8_t group, uint8_t param);
// Printer reset of the raster state.
void PclRasterReset(Reader& reader);
// Delta-row commands are stored with byte-masked vector stores where the
// processor has them; off, with plain word stores, which give the same rows.
// Returns whether the processor has them (for tests that compare both).
bool UseMaskedRasterStores(bool on);
