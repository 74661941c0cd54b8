// The catalogue of PCL sequences that are recognised but have no effect on a
// fax page: each has the printer level that introduced it and a category, and
// some carry data bytes that are skipped. None of them counts as invalid.
#include <cstring>

#include "driver/messages.h"
#include "input/reader.h"
#include "pcl/pcl_parser.h"

namespace {

// Printer level labels, printed before a category. The catalogue uses the LJ3 to LJ5 labels; the
// LJ2 one serves two-character escapes, which have no catalogue entry.
const char kLj2[] = "LJ2 (PCL-4) ";
const char kLj3[] = "LJ3 (PCL-5) ";
const char kLj4[] = "LJ4 (PCL-5E) ";
const char kLj5[] = "LJ5 (PCL-5E) ";

const char kUnrelated[] = "Unrelated to FAX.";
const char kSymbolSetData[] = "Symbol set download data.";
const char kSymbolSetControl[] = "Symbol set control code.";
const char kLogicalOperation[] = "Logical operation setting.";
const char kPixelPlacement[] = "Pixel Placement method.";
const char kTextPath[] = "Text path direction.";
const char kTextParsing[] = "Text parsing method.";
const char kColor[] = "Color printer related data.";

// Which values of the field make the sequence unsupported; with the others it
// is accepted silently.
enum class Values : uint8_t {
  kAll,
  kMinusOne,        // ESC &c-1T
  kNot252,          // ESC *l#O: 252 is the default operation
  kParsingMethods,  // ESC &t21P, 31P, 38P
};

// One catalogue row. Group and param together are the key, and each pair occurs once in the table,
// so the order of the rows does not affect the result.
struct Unsupported {
  // Two characters and the terminating zero, which strcmp in the lookup relies on; a longer group
  // would not fit.
  char group[3];
  char param;
  Values values;
  // The value field is then a byte count, and that many bytes follow the sequence. Each such row
  // uses kAll, because a value that fails the test returns before the skip and would leave the
  // data in the input.
  bool skipsData;
  const char* level;
  const char* category;
};

constexpr Unsupported kCatalogue[] = {
    {"&l", 'G', Values::kAll, false, kLj3, kUnrelated},
    {"&l", 'S', Values::kAll, false, kLj3, kUnrelated},
    {"&l", 'T', Values::kAll, false, kLj3, kUnrelated},
    {"*s", 'I', Values::kAll, false, kLj4, kUnrelated},
    {"*s", 'M', Values::kAll, false, kLj4, kUnrelated},
    {"*s", 'T', Values::kAll, false, kLj4, kUnrelated},
    {"*s", 'U', Values::kAll, false, kLj4, kUnrelated},
    {"*s", 'X', Values::kAll, false, kLj4, kUnrelated},
    {"(f", 'W', Values::kAll, true, kLj5, kSymbolSetData},
    {"*c", 'R', Values::kAll, false, kLj5, kSymbolSetControl},
    {"*c", 'S', Values::kAll, false, kLj5, kSymbolSetControl},
    {"*l", 'O', Values::kNot252, false, kLj5, kLogicalOperation},
    {"*l", 'R', Values::kAll, false, kLj5, kPixelPlacement},
    {"&c", 'T', Values::kMinusOne, false, kLj5, kTextPath},
    {"&t", 'P', Values::kParsingMethods, false, kLj5, kTextParsing},
    {"&b", 'M', Values::kAll, false, kLj5, kColor},
    {"&p", 'I', Values::kAll, false, kLj5, kColor},
    {"&p", 'S', Values::kAll, false, kLj5, kColor},
    {"&v", 'S', Values::kAll, false, kLj5, kColor},
    {"*p", 'C', Values::kAll, false, kLj5, kColor},
    {"*p", 'P', Values::kAll, false, kLj5, kColor},
    {"*r", 'U', Values::kAll, false, kLj5, kColor},
    {"*t", 'H', Values::kAll, false, kLj5, kColor},
    {"*t", 'I', Values::kAll, false, kLj5, kColor},
    {"*t", 'J', Values::kAll, false, kLj5, kColor},
    {"*t", 'K', Values::kAll, false, kLj5, kColor},
    {"*t", 'V', Values::kAll, false, kLj5, kColor},
    {"*v", 'A', Values::kAll, false, kLj5, kColor},
    {"*v", 'B', Values::kAll, false, kLj5, kColor},
    {"*v", 'C', Values::kAll, false, kLj5, kColor},
    {"*v", 'I', Values::kAll, false, kLj5, kColor},
    {"&b", 'W', Values::kAll, true, kLj5, kColor},
    {"*b", 'V', Values::kAll, true, kLj5, kColor},
    {"*i", 'W', Values::kAll, true, kLj5, kColor},
    {"*l", 'W', Values::kAll, true, kLj5, kColor},
    {"*m", 'W', Values::kAll, true, kLj5, kColor},
    {"*v", 'W', Values::kAll, true, kLj5, kColor},
};

// Tells whether a value gets the unsupported treatment. For ESC *l#O, 252 gives false and is
// accepted silently, while 240 gives true and is reported.
bool Applies(Values values, int16_t v) {
  switch (values) {
    case Values::kAll: return true;
    case Values::kMinusOne: return v == -1;
    case Values::kNot252: return v != 252;
    case Values::kParsingMethods: return v == 21 || v == 31 || v == 38;
  }
  // Reached only by a value outside the enumerators; it counts as unsupported, like kAll.
  return true;
}

}  // namespace

// Looks the sequence up by exact match, so param must be upper case as in the table. Returns 1
// when the sequence is dealt with, the result of SkipData when data follows, and kUnknownParameter
// when no row matches, so that the caller can tell an unlisted sequence from a listed one.
int PclUnsupported(Reader& reader, const char* group, uint8_t param) {
  for (const Unsupported& entry : kCatalogue) {
    if (entry.param != static_cast<char>(param) || std::strcmp(entry.group, group) != 0) continue;
    if (!Applies(entry.values, reader.valueInt)) return 1;
    if (WarningsOn()) {
      WarnUnsupportedToken(group, reader.valueInt, static_cast<char>(param));
      PrintPair(entry.level, entry.category);
    }
    // Outside the warnings test on purpose: the data must be consumed even when nothing is
    // reported, or its bytes would be read as further input.
    if (!entry.skipsData) return 1;
    PrintSkipping(entry.category);
    return SkipData(reader, reader.valueInt);
  }
  return kUnknownParameter;
}

// Only reports: there is no value, data or lookup here, so level and category are fixed.
void PclUnsupportedTwoCharacter(uint8_t c) {
  if (!WarningsOn()) return;
  // The character needs a zero after it to be printed as a string.
  char text[2] = {static_cast<char>(c), 0};
  PrintPair("\nWARNING: Unsupported token <ESC>", text);
  PrintPair(kLj2, kUnrelated);
}
