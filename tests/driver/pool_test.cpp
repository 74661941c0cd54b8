#include "driver/pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/settings.h"

namespace {

// Records what the pool asks of it; optionally owns movable blocks that it
// finds again by handle, as the real objects do.
struct RecordingUser : PoolUser {
  RecordingUser(std::vector<std::string>* log, const char* name) : log(log), name(name) {}
  bool Rebase() override {
    log->push_back(std::string(name) + ".Rebase");
    for (size_t i = 0; i < handles.size(); ++i) blocks[i] = static_cast<uint8_t*>(gPool.BlockOf(handles[i]));
    return acceptRebase;
  }
  bool ReleaseMemory() override {
    log->push_back(std::string(name) + ".Release");
    if (releasable.empty()) return false;
    gPool.Free(releasable.back(), releaseSize);
    releasable.pop_back();
    return true;
  }
  bool BeginMove() override {
    log->push_back(std::string(name) + ".BeginMove");
    return acceptMove;
  }
  void EndMove() override { log->push_back(std::string(name) + ".EndMove"); }

  std::vector<std::string>* log;
  const char* name;
  bool acceptRebase = true;
  bool acceptMove = true;
  std::vector<uint16_t> handles;
  std::vector<uint8_t*> blocks;
  std::vector<void*> releasable;
  uint32_t releaseSize = 0;
};

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    ResetExitCodeForTests();
    gPool.Init();
    for (int i = 0; i < static_cast<int>(PoolSlot::Count); ++i) gPool.SetUser(static_cast<PoolSlot>(i), nullptr);
  }
  void TearDown() override {
    for (int i = 0; i < static_cast<int>(PoolSlot::Count); ++i) gPool.SetUser(static_cast<PoolSlot>(i), nullptr);
    gPool.Init();
    ResetSettings();
    ResetExitCodeForTests();
  }
  // An arena of exactly `total` bytes (a multiple of 8), obtained now.
  uint32_t StartArena(uint32_t total) {
    gPool.freeBytes = total;
    gPool.Free(gPool.Alloc(8), 8);
    return gPool.freeBytes;
  }
  static void* Movable(uint32_t size) {
    MovableScope scope;
    return gPool.Alloc(size);
  }
};

TEST_F(PoolTest, ArenaAccountingAndZeroSize) {
  EXPECT_EQ(gPool.Alloc(0), nullptr);
  EXPECT_EQ(gPool.arena, nullptr) << "a zero-size request does not need the arena";

  // -b16: 16,384 bytes, one 8-byte header, so a 16 KB movable buffer cannot
  // fit while 8 KB can.
  uint32_t free = StartArena(16 * 1024);
  EXPECT_EQ(free, 16384u - 8);
  EXPECT_EQ(gPool.arenaSize, 16384u);
  EXPECT_EQ(Movable(16384), nullptr);
  EXPECT_EQ(gPool.Alloc(16384), nullptr);
  EXPECT_EQ(gPool.freeBytes, free) << "failed allocations take nothing";
  void* half = Movable(8192);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(gPool.freeBytes, free - 8192 - 8);
  EXPECT_EQ(GetExitCode(), 0);

  // The request must be strictly smaller than what is free.
  uint32_t rest = gPool.freeBytes;
  EXPECT_EQ(gPool.Alloc(rest), nullptr);
  EXPECT_NE(gPool.Alloc(rest - 8), nullptr);
  EXPECT_EQ(gPool.freeBytes, 8u);
}

TEST_F(PoolTest, BlocksAreZeroedAndSizesRounded) {
  uint32_t free = StartArena(4096);
  auto* a = static_cast<uint8_t*>(Movable(13));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(gPool.freeBytes, free - 16 - 8);
  std::memset(a, 0xFF, 13);
  gPool.Free(a, 13);
  EXPECT_EQ(gPool.freeBytes, free);
  auto* b = static_cast<uint8_t*>(Movable(13));
  ASSERT_EQ(b, a) << "the freed tail block is reused at once";
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;

  auto* f = static_cast<uint8_t*>(gPool.Alloc(5));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(f) % 8, 0u) << "fixed blocks hold objects";
  EXPECT_EQ(gPool.HandleOf(f), 0);
  EXPECT_NE(gPool.HandleOf(b), 0);
  EXPECT_EQ(gPool.HandleOf(nullptr), 0);
}


// Blocks carved from arena memory never written are left as the mapping's
// zeros; every byte that was written before must be cleared again: a freed
// fixed block, a movable block on room a slid block left, and the headers.
TEST_F(PoolTest, WrittenMemoryIsZeroedWhenHandedOutAgain) {
  StartArena(8192);
  auto* f = static_cast<uint8_t*>(gPool.Alloc(512));
  ASSERT_NE(f, nullptr);
  std::memset(f, 0xFF, 512);
  gPool.Free(f, 512);
  auto* g = static_cast<uint8_t*>(gPool.Alloc(1024));  // reaches past the old block
  ASSERT_EQ(g + 512, f);
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(g[i], 0) << "fixed " << i;

  auto* a = static_cast<uint8_t*>(Movable(256));
  auto* b = static_cast<uint8_t*>(Movable(256));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  std::memset(b, 0xFF, 256);
  gPool.Free(a, 256);
  gPool.Defragment();  // b slides down into a's place
  ASSERT_EQ(gPool.BlockOf(gPool.HandleOf(a)), a);
  auto* c = static_cast<uint8_t*>(Movable(512));
  ASSERT_NE(c, nullptr);
  for (int i = 0; i < 512; ++i) ASSERT_EQ(c[i], 0) << "movable " << i;
}
TEST_F(PoolTest, TinyArenaIsGivenBack) {
  gPool.freeBytes = 8;
  EXPECT_EQ(gPool.Alloc(4), nullptr);
  EXPECT_EQ(gPool.arena, nullptr);
  EXPECT_EQ(GetExitCode(), 0) << "only a refusal by the system is exit code 7";
}

// Movable blocks freed in various orders: only a block lying before used ones
// leaves a hole; freeing from the end merges into the tail at once.
TEST_F(PoolTest, MovableFreeOrders) {
  struct Case {
    std::vector<int> order;      // indices of a, b, c in the order freed
    std::vector<bool> holesAfter;  // holes flag after each free
  };
  const Case cases[] = {
      {{2, 1, 0}, {false, false, false}},
      {{0, 1, 2}, {true, true, true}},  // c merges with the tail, a and b stay holes
      {{1, 2, 0}, {true, true, true}},  // a is followed by the free b, not the tail
      {{0, 2, 1}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SetUp();
    uint32_t start = StartArena(4096);
    void* blocks[3] = {Movable(100), Movable(200), Movable(300)};
    const uint32_t sizes[3] = {100, 200, 300};
    for (size_t i = 0; i < c.order.size(); ++i) {
      gPool.Free(blocks[c.order[i]], sizes[c.order[i]]);
      EXPECT_EQ(gPool.HasHoles(), c.holesAfter[i]) << "case starting " << c.order[0] << " step " << i;
    }
    // Whatever the order, everything can be had again: defragmenting joins the
    // free blocks even when no used block has to move.
    void* all = Movable(start - 16);
    EXPECT_NE(all, nullptr) << "case starting " << c.order[0];
    EXPECT_FALSE(gPool.HasHoles());
  }
}

TEST_F(PoolTest, DefragmentSlidesBlocksAndOwnersRebase) {
  std::vector<std::string> log;
  RecordingUser owner(&log, "Page");
  RecordingUser kit(&log, "Ift");
  RecordingUser reader(&log, "Reader");
  gPool.SetUser(PoolSlot::Page, &owner);
  gPool.SetUser(PoolSlot::Ift, &kit);
  gPool.SetUser(PoolSlot::Reader, &reader);
  gSettings.flags2 |= Settings::warnings;

  uint32_t start = StartArena(8192);
  std::vector<void*> all;
  for (int i = 0; i < 6; ++i) {
    auto* block = static_cast<uint8_t*>(Movable(1000));
    ASSERT_NE(block, nullptr);
    std::memset(block, 'a' + i, 1000);
    all.push_back(block);
  }
  // Keep blocks 1, 3 and 5; free 0, 2 and 4.
  for (int i : {1, 3, 5}) {
    owner.handles.push_back(gPool.HandleOf(all[i]));
    owner.blocks.push_back(static_cast<uint8_t*>(all[i]));
  }
  for (int i : {0, 2, 4}) gPool.Free(all[i], 1000);
  ASSERT_TRUE(gPool.HasHoles());
  uint32_t before = gPool.freeBytes;
  EXPECT_EQ(before, start - 6 * 1008);

  // Does not fit in the tail, does fit once the three holes are joined.
  testing::internal::CaptureStdout();
  auto* big = static_cast<uint8_t*>(Movable(before + 2000));
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(out, "\n  Defragmenting memory...done.");
  EXPECT_FALSE(gPool.HasHoles());
  EXPECT_EQ(gPool.freeBytes, start - 3 * 1008 - (before + 2000 + 8));

  const char fills[] = {'b', 'd', 'f'};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(owner.blocks[i], gPool.BlockOf(owner.handles[i]));
    EXPECT_EQ(owner.blocks[i], static_cast<uint8_t*>(gPool.arena) + 8 + i * 1008) << "slid to the bottom";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(owner.blocks[i]), 1000), std::string(1000, fills[i]));
  }
  const std::vector<std::string> expected = {"Ift.BeginMove", "Reader.Rebase", "Page.Rebase", "Ift.Rebase",
                                             "Ift.EndMove"};
  EXPECT_EQ(log, expected);
}

TEST_F(PoolTest, DefragmentIsQuietWithoutWarningsAndHonoursRefusals) {
  std::vector<std::string> log;
  RecordingUser kit(&log, "Ift");
  RecordingUser store(&log, "MacroStore");
  gPool.SetUser(PoolSlot::Ift, &kit);
  gPool.SetUser(PoolSlot::MacroStore, &store);
  StartArena(4096);
  void* a = Movable(1000);
  void* b = Movable(1000);
  ASSERT_NE(b, nullptr);
  gPool.Free(a, 1000);

  // The kit refuses: nothing moves and the oversized allocation fails.
  kit.acceptMove = false;
  testing::internal::CaptureStdout();
  EXPECT_EQ(Movable(3000), nullptr);
  EXPECT_TRUE(gPool.HasHoles());
  EXPECT_EQ(gPool.BlockOf(gPool.HandleOf(b)), b);

  // An owner refuses after the move: the pool is compact but the result is false.
  kit.acceptMove = true;
  store.acceptRebase = false;
  log.clear();
  EXPECT_FALSE(gPool.Defragment());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no progress text without -w";
  EXPECT_FALSE(gPool.HasHoles());
  const std::vector<std::string> expected = {"Ift.BeginMove", "Ift.Rebase", "MacroStore.Rebase", "Ift.EndMove"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(gPool.BlockOf(1), nullptr);

  // Nothing left to move: false, and the flag stays clear.
  store.acceptRebase = true;
  EXPECT_FALSE(gPool.Defragment());
}

TEST_F(PoolTest, AllHandlesInUseTurnsToFixedBlocks) {
  StartArena(64 * 1024);
  std::vector<void*> blocks;
  for (int i = 1; i < Pool::kHandles; ++i) {
    void* block = Movable(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(gPool.HandleOf(block), i);
    blocks.push_back(block);
  }
  gPool.flags |= Pool::movable;
  uint32_t free = gPool.freeBytes;
  void* extra = gPool.Alloc(16);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(gPool.flags & Pool::movable, 0) << "movable mode switched off";
  EXPECT_EQ(gPool.HandleOf(extra), 0);
  EXPECT_EQ(gPool.freeBytes, free - 16) << "no header for a fixed block";
  gPool.flags &= static_cast<uint8_t>(~Pool::movable);

  // A handle freed in the middle is the next one handed out.
  gPool.Free(blocks[99], 16);
  void* again = Movable(16);
  EXPECT_EQ(gPool.HandleOf(again), 100);
}

// Fixed blocks come back only from the bottom of the fixed area upward.
TEST_F(PoolTest, FixedFreeOrders) {
  struct Case {
    std::vector<int> order;
    uint32_t lostBytes;  // bytes still taken after freeing all three
  };
  const Case cases[] = {
      {{2, 1, 0}, 0},
      {{0, 1, 2}, 64 + 128},  // only the last one comes back
      {{1, 2, 0}, 64 + 128},  // the 128-byte block was not at the top when freed
      {{2, 0, 1}, 64},
  };
  for (const Case& c : cases) {
    SetUp();
    uint32_t start = StartArena(4096);
    const uint32_t sizes[3] = {64, 128, 256};
    void* blocks[3];
    for (int i = 0; i < 3; ++i) blocks[i] = gPool.Alloc(sizes[i]);
    for (int i : c.order) gPool.Free(blocks[i], sizes[i]);
    EXPECT_EQ(gPool.freeBytes, start - c.lostBytes) << "case starting " << c.order[0];
    // Movable blocks still see the true free space.
    EXPECT_NE(Movable(start - c.lostBytes - 16), nullptr);
  }
}

TEST_F(PoolTest, AllocWithEvictionAsksInOrder) {
  std::vector<std::string> log;
  RecordingUser writer(&log, "Writer");
  RecordingUser patterns(&log, "PatternStore");
  RecordingUser fonts(&log, "SoftFontStore");
  RecordingUser kit(&log, "Ift");
  RecordingUser page(&log, "Page");
  gPool.SetUser(PoolSlot::Writer, &writer);
  gPool.SetUser(PoolSlot::PatternStore, &patterns);
  gPool.SetUser(PoolSlot::SoftFontStore, &fonts);
  gPool.SetUser(PoolSlot::Ift, &kit);
  gPool.SetUser(PoolSlot::Page, &page);
  StartArena(16 * 1024);

  // The soft-font store holds three fixed blocks, freed from the top down.
  fonts.releaseSize = 1024;
  for (int i = 0; i < 3; ++i) fonts.releasable.push_back(gPool.Alloc(1024));
  uint32_t free = gPool.freeBytes;

  // Needs two of the three font blocks back.
  void* block = AllocWithEviction(free + 1024, PoolSlot::FontList);
  ASSERT_NE(block, nullptr);
  std::vector<std::string> expected = {"Writer.Release", "PatternStore.Release", "SoftFontStore.Release",
                                       "SoftFontStore.Release"};
  EXPECT_EQ(log, expected);
  gPool.Free(block, free + 1024);

  // Too big for anything: everyone is asked, the requester is skipped, null.
  log.clear();
  EXPECT_EQ(AllocWithEviction(64 * 1024, PoolSlot::PatternStore), nullptr);
  expected = {"Writer.Release", "SoftFontStore.Release", "SoftFontStore.Release", "Ift.Release", "Page.Release"};
  EXPECT_EQ(log, expected);
  EXPECT_EQ(GetExitCode(), 0) << "a failed allocation sets no exit code";

  // Fits at once: nobody is asked.
  log.clear();
  EXPECT_NE(AllocWithEviction(100, PoolSlot::FontList), nullptr);
  EXPECT_TRUE(log.empty());
}

TEST_F(PoolTest, ReleaseReturnsArenaAndRestartsCleanly) {
  uint32_t start = StartArena(4096);
  void* a = Movable(100);
  ASSERT_NE(a, nullptr);
  gPool.Release();
  EXPECT_EQ(gPool.arena, nullptr);
  EXPECT_EQ(gPool.freeBytes, 4096u);
  EXPECT_EQ(gPool.HandleOf(a), 0);
  gPool.Release();  // harmless a second time
  EXPECT_EQ(StartArena(4096), start);
}

}  // namespace
