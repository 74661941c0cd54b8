#include "platform/memory.h"

#include <sys/mman.h>

#include <algorithm>

namespace platform {

namespace {

#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;
#endif

constexpr size_t kPageSize = 4096;

}  // namespace

void* MapMemory(size_t bytes, size_t prefault) {
  if (bytes == 0) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // Kernels without the advice refuse it; the pages then come in on first
  // touch as usual.
  const size_t resident = std::min(bytes, prefault) & ~(kPageSize - 1);
  if (resident != 0) madvise(block, resident, MADV_POPULATE_WRITE);
  return block;
}

void UnmapMemory(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

}  // namespace platform
