/*
 * Thin layer over anonymous private mappings, where a zero size or a refused mapping both come
 * back as nullptr.
 */
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

constexpr size_t kPageSize = 4096;

}  // namespace

void* MapMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void Prefault(void* block, size_t bytes) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(block);
  // Rounding inwards spares partial pages: 0x3000 bytes at 0x1100 give first 0x2000 and end
  // 0x4000, two pages.
  const uintptr_t first = (start + kPageSize - 1) & ~(kPageSize - 1);
  const uintptr_t end = (start + bytes) & ~(kPageSize - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void UnmapMemory(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

}  // namespace platform
