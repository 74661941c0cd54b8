// Which pages of mapped memory were never touched: a written page and a page
// only read are touched, the rest are found untouched, in stretches cut to the
// block, and zeroing the touched ones leaves the others out of memory.
#include "platform/memory.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace {

TEST(TouchedPages, TellsUntouchedPagesAndZeroesOnlyTheOthers) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  constexpr size_t kPages = 16;
  auto* block = static_cast<uint8_t*>(platform::MapMemory(kPages * page));
  ASSERT_NE(block, nullptr);
  platform::TouchedPages pages;
  if (!pages.Survey(block, kPages * page)) {
    platform::UnmapMemory(block, kPages * page);
    GTEST_SKIP() << "the system does not tell which pages were touched";
  }
  block[2 * page + 100] = 0xFF;                              // written
  volatile uint8_t seen = block[5 * page + 7];               // only read: the zero page stands behind it
  (void)seen;
  std::memset(block + 9 * page - 10, 0xAA, 20);              // the end of page 8, the start of page 9

  // A survey of a block that starts and ends inside pages: those count whole.
  uint8_t* const start = block + page / 2;
  const size_t bytes = 12 * page;  // to the middle of page 12
  ASSERT_TRUE(pages.Survey(start, bytes));
  EXPECT_TRUE(pages.Known());
  platform::TouchedPages::Stretch found[8];
  ASSERT_EQ(pages.UntouchedStretches(found, 8), 4u);
  const uint8_t* expected[4][2] = {{start, block + 2 * page},
                                   {block + 3 * page, block + 5 * page},
                                   {block + 6 * page, block + 8 * page},
                                   {block + 10 * page, start + bytes}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(found[k].from, expected[k][0]) << k;
    EXPECT_EQ(found[k].to, expected[k][1]) << k;
  }
  EXPECT_EQ(pages.UntouchedStretches(found, 2), 2u);  // the first ones only

  pages.ZeroTouched(start, bytes);
  EXPECT_EQ(block[2 * page + 100], 0);
  EXPECT_EQ(block[9 * page - 1], 0);
  EXPECT_EQ(block[9 * page + 9], 0);
  ASSERT_TRUE(pages.Survey(block, kPages * page));
  ASSERT_EQ(pages.UntouchedStretches(found, 8), 4u);
  EXPECT_EQ(found[0].from, block);
  EXPECT_EQ(found[0].to, block + 2 * page);
  EXPECT_EQ(found[3].from, block + 10 * page);
  EXPECT_EQ(found[3].to, block + kPages * page);

  // Once every page is touched, nothing is known.
  std::memset(block, 1, kPages * page);
  EXPECT_FALSE(pages.Survey(block, kPages * page));
  EXPECT_FALSE(pages.Known());
  pages.ZeroTouched(block, kPages * page);  // without a survey: all of it
  for (size_t i = 0; i < kPages * page; i += 997) ASSERT_EQ(block[i], 0) << i;
  platform::UnmapMemory(block, kPages * page);
}

}  // namespace
