// The changing elements of a fax row: the pixels whose colour differs from
// the pixel before, the pixel before the row counting as white. Both fax
// codings work from this list: the one-dimensional runs end at its entries,
// and the two-dimensional modes compare it with the previous row's.
//
// Three finders give the same list: a plain one for any x86-64 processor,
// one built for the bit-counting instructions, and one for the 512-bit
// vector instructions with compress. ChangeFinderBest is the fastest this
// processor runs.
#pragma once

#include <cstdint>

// A list lives in a buffer of kChangeListFront + width + kChangeListBack
// entries: a finder may store past either end of the list itself (the
// entries there are left undefined), the entry before the list's first is 0
// and the four entries after its end are sentinels at the row's width.
constexpr uint32_t kChangeListFront = 8;
constexpr uint32_t kChangeListBack = 36;

struct ChangeList {
  const uint16_t* first;
  uint16_t* end;  // one past the last entry: the first sentinel
  uint32_t Count() const { return static_cast<uint32_t>(end - first); }
};

enum class ChangeFinder : uint8_t { kPlain, kBitCount, kVector };

bool ChangeFinderAvailable(ChangeFinder finder);
ChangeFinder ChangeFinderBest();

// Lists the changes of a row of width pixels (1 = black, leftmost pixel in
// the most significant bit) in buffer, sentinels included. The row has
// rowBytes bytes: pixels beyond them count as white, and pixels from width
// on are not looked at.
ChangeList FindChanges(ChangeFinder finder, const uint8_t* row, uint32_t rowBytes, uint32_t width,
                       uint16_t* buffer);
