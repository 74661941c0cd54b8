// Every change finder this processor runs against a pixel-by-pixel count,
// over widths around the word boundaries, rows from empty to alternating,
// and rows shorter and longer than the width.
#include "output/fax_changes.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t kMaxWidth = 5056;

// The changes of the first width pixels, white beyond rowBytes.
std::vector<uint16_t> Expected(const std::vector<uint8_t>& row, uint32_t rowBytes, uint32_t width) {
  std::vector<uint16_t> changes;
  int previous = 0;
  for (uint32_t x = 0; x < width; ++x) {
    const int pixel = x / 8 < rowBytes ? (row[x / 8] >> (7 - x % 8)) & 1 : 0;
    if (pixel != previous) changes.push_back(static_cast<uint16_t>(x));
    previous = pixel;
  }
  return changes;
}

// A row of pixels pixels; density is the chance that a pixel differs from
// the one before (1 alternates).
std::vector<uint8_t> MakeRow(uint32_t pixels, double density, std::mt19937& rng) {
  std::vector<uint8_t> row((pixels + 7) / 8, 0);
  std::bernoulli_distribution flip(density);
  int pixel = 0;
  for (uint32_t x = 0; x < pixels; ++x) {
    if (flip(rng)) pixel ^= 1;
    if (pixel) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
  }
  return row;
}

TEST(FaxChanges, EveryFinderListsEveryChange) {
  std::mt19937 rng(11);
  std::vector<uint16_t> buffer(kChangeListFront + kMaxWidth + kChangeListBack);
  for (ChangeFinder finder : {ChangeFinder::kPlain, ChangeFinder::kBitCount, ChangeFinder::kVector}) {
    if (!ChangeFinderAvailable(finder)) continue;
    for (uint32_t width : {1u, 7u, 8u, 63u, 64u, 65u, 127u, 128u, 129u, 511u, 512u, 513u, 1001u,
                           1728u, 2528u, 5056u}) {
      for (double density : {0.0, 0.01, 0.2, 0.6, 1.0}) {
        SCOPED_TRACE(testing::Message() << "finder " << static_cast<int>(finder) << " width "
                                        << width << " density " << density);
        // Rows that end a few bytes short of the width, at it, and past it
        // (whose pixels from the width on are left out).
        const uint32_t widthBytes = (width + 7) / 8;
        for (uint32_t rowBytes : {widthBytes > 5 ? widthBytes - 5 : 0u, widthBytes, widthBytes + 11}) {
          SCOPED_TRACE(testing::Message() << "row bytes " << rowBytes);
          // The row lies alone on the heap, so that a read past its end is
          // caught by the address checks.
          const std::vector<uint8_t> row = MakeRow(8 * rowBytes, density, rng);
          // Garbage where the finders may store outside the list.
          std::fill(buffer.begin(), buffer.end(), 0xBEEF);
          const ChangeList list = FindChanges(finder, row.data(), rowBytes, width, buffer.data());
          ASSERT_GE(list.first, buffer.data());
          ASSERT_LE(list.end + 4, buffer.data() + buffer.size());
          EXPECT_EQ(std::vector<uint16_t>(list.first, static_cast<const uint16_t*>(list.end)),
                    Expected(row, rowBytes, width));
          EXPECT_EQ(list.first[-1], 0);
          for (int k = 0; k < 4; ++k) EXPECT_EQ(list.end[k], width);
        }
      }
    }
  }
}

}  // namespace
