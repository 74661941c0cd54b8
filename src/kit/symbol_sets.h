// The PCL symbol sets the kit renders: each maps the 256 character codes of
// a set to Unicode, so that any outline font with a Unicode character map can
// print it. The tables are generated at build time by tools/gen_fonts.py.
#pragma once

#include <cstdint>

namespace kit {

constexpr int kSymbolSetCount = 39;

struct SymbolSetTable {
  uint16_t pclCode;    // number * 32 + letter - 64
  char kitCode[3];     // the kit's two-letter name of the set
  uint32_t unicode[256];  // 0 = no character at this code
};

extern const SymbolSetTable kSymbolSets[kSymbolSetCount];

// The table whose two-letter name is code, or nullptr.
const SymbolSetTable* FindSymbolSet(const char* code);

}  // namespace kit
