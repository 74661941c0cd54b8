// The memory pool: one arena obtained from the system at start, from which
// every object and buffer of the run is served, so that a job never uses more
// than the configured total (-b).
//
// Fixed blocks grow downward from the top of the arena and are reclaimed only
// in last-in-first-out order. Movable blocks form a chain from the bottom and
// are reached through a handle; defragmentation slides them together, after
// which their owners look them up again by handle (PoolUser::Rebase).
#pragma once

#include <cstddef>
#include <cstdint>

// Objects that own movable blocks or can give memory back register here.
class PoolUser {
 public:
  virtual ~PoolUser() = default;
  // Movable blocks have moved: look them up again. false refuses (ends the
  // defragmentation with false).
  virtual bool Rebase() { return true; }
  // Give memory back to the pool. true when something was released.
  virtual bool ReleaseMemory() { return false; }
  // Only the font-scaling kit uses these two: blocks are about to move, and
  // moving is over. BeginMove may refuse.
  virtual bool BeginMove() { return true; }
  virtual void EndMove() {}
};

// The objects the pool talks to, in the order they are told of a move.
enum class PoolSlot : uint8_t {
  Reader,
  Writer,
  Page,
  FontList,
  Ift,
  SoftFontStore,
  WidthTable,
  MacroStore,
  PatternStore,
  Count
};

class Pool {
 public:
  enum : uint8_t { movable = 0x01, holes = 0x40 };
  static constexpr uint32_t kDefaultTotal = 1601536;  // 1564 KB
  static constexpr int kHandles = 192;

  void Init();
  void* Alloc(uint32_t size);
  void Free(void* block, uint32_t size);
  uint16_t HandleOf(const void* block) const;
  void* BlockOf(uint16_t handle) const { return handle < kHandles ? handles[handle] : nullptr; }
  bool Defragment();
  void Release();
  bool HasHoles() const { return (flags & holes) != 0; }

  // Registration of the objects that hear of moves and evictions.
  void SetUser(PoolSlot slot, PoolUser* user);
  PoolUser* User(PoolSlot slot) const { return users[static_cast<int>(slot)]; }

  uint8_t flags = 0;
  uint32_t freeBytes = kDefaultTotal;
  uint32_t reserve = 0;
  uint32_t arenaSize = 0;
  uint8_t* arena = nullptr;

 private:
  // 8 bytes, as the pool's accounting counts them: the link to the next
  // header is an offset from the arena start (0 = none; no header lies at 0
  // that could be a successor).
  struct Header {
    int32_t size;  // > 0 used data size, < 0 free size
    uint32_t next;
  };
  bool ObtainArena();
  Header* At(uint32_t offset) const;
  uint32_t OffsetOf(const Header* header) const;

  Header* tail = nullptr;
  uint8_t* top = nullptr;
  Header* head = nullptr;
  void* handles[kHandles] = {};
  uint16_t lastHandle = 0;
  bool lastMoved = false;  // the last Defragment moved a block
  uint8_t* rawArena = nullptr;
  // Between these the arena has not been written since it was mapped, so it
  // still holds the zeros it came with: blocks carved from there need no
  // clearing. Movable blocks and headers grow the written part from below,
  // fixed blocks from above.
  uint8_t* pristineLow = nullptr;
  uint8_t* pristineHigh = nullptr;
  PoolUser* users[static_cast<int>(PoolSlot::Count)] = {};
};

extern Pool gPool;

// Allocation that first asks the other objects (not the requester) to give
// memory back: the Writer, then the pattern store, then the soft-font store.
void* AllocWithEviction(uint32_t size, PoolSlot requester);

// Scoped switch of the pool into movable mode for the allocations inside.
class MovableScope {
 public:
  MovableScope() { gPool.flags |= Pool::movable; }
  ~MovableScope() { gPool.flags &= static_cast<uint8_t>(~Pool::movable); }
  MovableScope(const MovableScope&) = delete;
  MovableScope& operator=(const MovableScope&) = delete;
};
