// Rectangles, area fill and patterns (ESC *c, ESC *v N O T, ESC *p R).
#pragma once

#include <cstdint>

class Reader;

// group is 'c', 'v' or 'p'; param the upper-case parameter character.
int PclRectangleCommand(Reader& reader, uint8_t group, uint8_t param);
// Printer reset: rectangle size, pattern id and current pattern.
void PclRectangleReset();
