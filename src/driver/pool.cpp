#include "driver/pool.h"

#include <algorithm>
#include <cstring>

#include "driver/messages.h"
#include "platform/memory.h"

Pool gPool;

namespace {

// Block sizes are rounded to this. Eight keeps every block, fixed or movable,
// aligned for the objects that are built in it with placement new (pointers
// and 64-bit members), and keeps the 8-byte headers aligned as well.
constexpr uint32_t kGrain = 8;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kMaxArena = 0x7FFFFFF8;

}  // namespace

static_assert(kHeaderSize % kGrain == 0, "headers keep the data aligned");

void Pool::Init() {
  Release();
  flags = 0;
  freeBytes = kDefaultTotal;
  reserve = 0;
  arenaSize = 0;
  lastHandle = 0;
}

Pool::Header* Pool::At(uint32_t offset) const {
  return offset == 0 ? nullptr : reinterpret_cast<Header*>(arena + offset);
}

uint32_t Pool::OffsetOf(const Header* header) const {
  return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(header) - arena);
}

bool Pool::ObtainArena() {
  if (freeBytes == 0) Init();
  // Block sizes are signed 32-bit: a total beyond that could not be described.
  uint32_t request = freeBytes > kMaxArena ? kMaxArena : freeBytes;
  void* raw = platform::MapMemory(request);
  if (raw == nullptr) {
    SetExitCode(7);
    return false;
  }
  // Every block is zeroed when it is handed out: from the mapping's own
  // zeros while it is carved from memory not written before, else by Alloc.
  arenaSize = request;
  rawArena = static_cast<uint8_t*>(raw);

  // Align both edges; what is cut off is lost to the total.
  uintptr_t bottom = reinterpret_cast<uintptr_t>(raw);
  uintptr_t end = bottom + request;
  uintptr_t alignedBottom = (bottom + kGrain - 1) & ~static_cast<uintptr_t>(kGrain - 1);
  uintptr_t alignedEnd = end & ~static_cast<uintptr_t>(kGrain - 1);
  if (alignedEnd <= alignedBottom + kHeaderSize) {
    platform::UnmapMemory(raw, request);
    rawArena = nullptr;
    arenaSize = 0;
    return false;
  }
  freeBytes = static_cast<uint32_t>(alignedEnd - alignedBottom);

  arena = rawArena + (alignedBottom - bottom);
  head = tail = reinterpret_cast<Header*>(arena);
  freeBytes -= kHeaderSize;
  tail->size = -static_cast<int32_t>(freeBytes);
  tail->next = 0;
  top = rawArena + (alignedEnd - bottom);
  pristineLow = arena + kHeaderSize;
  pristineHigh = top;
  for (void*& h : handles) h = nullptr;
  flags &= static_cast<uint8_t>(~holes);
  return true;
}

void* Pool::Alloc(uint32_t size) {
  if (size == 0) return nullptr;
  if (arena == nullptr && !ObtainArena()) return nullptr;

  // 64-bit so that sizes near the 32-bit limit cannot wrap to a small need.
  uint64_t rounded = (static_cast<uint64_t>(size) + kGrain - 1) & ~static_cast<uint64_t>(kGrain - 1);
  for (;;) {
    uint64_t need = rounded + ((flags & movable) != 0 ? kHeaderSize : 0);
    if (need < freeBytes) break;
    if ((flags & holes) == 0) return nullptr;
    // Joining neighbouring free blocks moves nothing but still frees room, so
    // try again then as well; only a refused move ends the attempt.
    uint32_t before = freeBytes;
    if (!Defragment() && (lastMoved || freeBytes <= before)) return nullptr;
  }
  uint32_t blockSize = static_cast<uint32_t>(rounded);
  freeBytes -= blockSize;

  uint8_t* data = nullptr;
  if ((flags & movable) != 0) {
    uint16_t handle = static_cast<uint16_t>(lastHandle + 1);
    if (handle >= kHandles || handles[handle] != nullptr) {
      handle = 0;
      for (uint16_t h = 1; h < kHandles; ++h) {
        if (handles[h] == nullptr) {
          handle = h;
          break;
        }
      }
    }
    if (handle == 0) {
      // Every handle is taken: serve the rest as fixed blocks.
      flags &= static_cast<uint8_t>(~movable);
    } else {
      Header* used = tail;
      used->size = static_cast<int32_t>(blockSize);
      freeBytes -= kHeaderSize;
      data = reinterpret_cast<uint8_t*>(used) + kHeaderSize;
      Header* next = reinterpret_cast<Header*>(data + blockSize);
      next->next = 0;
      next->size = -static_cast<int32_t>(freeBytes);
      used->next = OffsetOf(next);
      tail = next;
      handles[handle] = data;
      lastHandle = handle;
    }
  }
  const bool fixed = data == nullptr;
  if (fixed) {
    top -= blockSize;
    data = top;
    tail->size = -static_cast<int32_t>(freeBytes);
  }
  // Only the part of the block written before is cleared: the rest of the
  // arena is still as the system mapped it, zero, and its pages come in as
  // they are first written. A page image is mostly white, so most of its
  // pages never come in at all.
  uint8_t* const end = data + blockSize;
  if (fixed) {
    uint8_t* const from = std::max(data, pristineHigh);
    if (end > from) std::memset(from, 0, static_cast<size_t>(end - from));
    pristineHigh = std::min(pristineHigh, data);
  } else {
    if (data < pristineLow) std::memset(data, 0, static_cast<size_t>(std::min(end, pristineLow) - data));
    // The header behind the block is written too.
    pristineLow = std::max(pristineLow, end + kHeaderSize);
  }
  return data;
}

void Pool::Free(void* block, uint32_t size) {
  if (block == nullptr || arena == nullptr) return;
  uint32_t blockSize = (size + kGrain - 1) & ~(kGrain - 1);

  uint16_t handle = HandleOf(block);
  if (handle != 0) {
    Header* header = reinterpret_cast<Header*>(static_cast<uint8_t*>(block) - kHeaderSize);
    header->size = -header->size;
    handles[handle] = nullptr;
    if (lastHandle >= handle) {
      lastHandle = static_cast<uint16_t>(handle - 1);
      while (lastHandle > 1 && handles[lastHandle] == nullptr) --lastHandle;
    }
    if (At(header->next) != tail) {
      flags |= holes;
      return;
    }
    freeBytes += static_cast<uint32_t>(-header->size) + kHeaderSize;
    header->size = -static_cast<int32_t>(freeBytes);
    header->next = 0;
    tail = header;
    if (header == head) flags &= static_cast<uint8_t>(~holes);
    return;
  }

  // A fixed block comes back only when it is the lowest one; any other stays
  // taken until the end of the run.
  if (static_cast<uint8_t*>(block) != top) return;
  top += blockSize;
  freeBytes += blockSize;
  tail->size = -static_cast<int32_t>(freeBytes);
}

uint16_t Pool::HandleOf(const void* block) const {
  if (block == nullptr) return 0;
  for (int h = lastHandle; h >= 1; --h) {
    if (handles[h] == block) return static_cast<uint16_t>(h);
  }
  for (int h = lastHandle + 1; h < kHandles; ++h) {
    if (handles[h] == block) return static_cast<uint16_t>(h);
  }
  return 0;
}

bool Pool::Defragment() {
  if (head == nullptr) {
    flags &= static_cast<uint8_t>(~holes);
    return false;
  }
  PoolUser* ift = User(PoolSlot::Ift);
  if (ift != nullptr && !ift->BeginMove()) return false;

  bool moved = false;
  lastMoved = false;
  Header* header = head;
  for (;;) {
    if (header->size >= 0) {
      header = At(header->next);
      continue;  // the chain always ends with the free tail
    }
    // Gather the free blocks that follow into this one.
    uint32_t freeSize = static_cast<uint32_t>(-header->size);
    Header* next = At(header->next);
    while (next != nullptr && next->size < 0) {
      freeSize += static_cast<uint32_t>(-next->size) + kHeaderSize;
      header->next = next->next;
      next = At(next->next);
    }
    header->size = -static_cast<int32_t>(freeSize);
    if (next == nullptr) break;

    // Slide the used block down behind this free header.
    uint8_t* from = reinterpret_cast<uint8_t*>(next) + kHeaderSize;
    uint16_t handle = HandleOf(from);
    int32_t usedSize = next->size;
    uint32_t afterUsed = next->next;
    if (!moved && WarningsOn()) PrintPair("", "\n  Defragmenting memory...");
    moved = true;
    uint8_t* to = reinterpret_cast<uint8_t*>(header) + kHeaderSize;
    std::memmove(to, from, static_cast<uint32_t>(usedSize));
    if (handle != 0) handles[handle] = to;
    Header* gap = reinterpret_cast<Header*>(to + usedSize);
    gap->size = -static_cast<int32_t>(freeSize);
    gap->next = afterUsed;
    header->size = usedSize;
    header->next = OffsetOf(gap);
    header = gap;
  }
  lastMoved = moved;
  tail = header;
  freeBytes = static_cast<uint32_t>(-header->size);
  flags &= static_cast<uint8_t>(~holes);

  if (moved && WarningsOn()) PrintPair("", "done.");
  bool accepted = true;
  for (PoolUser* user : users) {
    if (user != nullptr && !user->Rebase()) {
      accepted = false;
      break;
    }
  }
  if (ift != nullptr) ift->EndMove();
  return moved && accepted;
}

void Pool::Release() {
  if (rawArena == nullptr) return;
  platform::UnmapMemory(rawArena, arenaSize);
  rawArena = nullptr;
  arena = nullptr;
  freeBytes = arenaSize;
  top = nullptr;
  tail = nullptr;
  head = nullptr;
  for (void*& h : handles) h = nullptr;
  lastHandle = 0;
  flags &= static_cast<uint8_t>(~holes);
}

void Pool::SetUser(PoolSlot slot, PoolUser* user) { users[static_cast<int>(slot)] = user; }

void* AllocWithEviction(uint32_t size, PoolSlot requester) {
  void* block = gPool.Alloc(size);
  if (block != nullptr) return block;

  // Writer, pattern store and soft-font store can give memory back; the
  // font-scaling kit and the page are asked last for completeness.
  const PoolSlot order[] = {PoolSlot::Writer, PoolSlot::PatternStore, PoolSlot::SoftFontStore,
                            PoolSlot::Ift, PoolSlot::Page};
  for (PoolSlot slot : order) {
    if (slot == requester) continue;
    PoolUser* user = gPool.User(slot);
    if (user == nullptr) continue;
    bool repeat = slot == PoolSlot::SoftFontStore;
    while (user->ReleaseMemory()) {
      block = gPool.Alloc(size);
      if (block != nullptr) return block;
      if (!repeat) break;
    }
  }
  return nullptr;
}
