#include "platform/memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {

void* MapMemory(size_t bytes) {
  if (bytes == 0) return nullptr;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : block;
}

void UnmapMemory(void* block, size_t bytes) {
  if (block != nullptr) munmap(block, bytes);
}

TouchedPages::~TouchedPages() {
  if (fd_ >= 0) close(fd_);
}

bool TouchedPages::Survey(const void* start, size_t bytes) {
  count_ = 0;
  if (fd_ == -2) {
    fd_ = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    const long size = sysconf(_SC_PAGESIZE);
    bool usable = fd_ >= 0 && size > 0 && (size & (size - 1)) == 0;
    if (usable) {
      shift_ = static_cast<uint32_t>(__builtin_ctzl(static_cast<unsigned long>(size)));
      // A page map that does not show a page just written as present (an
      // emulation of it, say) would make every page look untouched.
      volatile uint8_t probe[64];
      probe[0] = 1;
      uint64_t entry = 0;
      const off_t at = static_cast<off_t>((reinterpret_cast<uintptr_t>(&probe[0]) >> shift_) * sizeof entry);
      usable = pread(fd_, &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry) && (entry >> 63) != 0;
    }
    if (!usable && fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0 || start == nullptr || bytes == 0) return false;
  const uintptr_t page = uintptr_t{1} << shift_;
  const uintptr_t first = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(start) + bytes;
  const uintptr_t pages = (end - first + page - 1) >> shift_;
  if (pages > kMaxPages) return false;
  // One 64-bit entry a page: bit 63 present, bit 62 swapped out. A page
  // that is neither was never touched (a page read but never written is
  // present: the shared zero page stands behind it).
  std::memset(untouched_, 0, sizeof untouched_);
  bool any = false;
  uint64_t entries[512];
  for (uintptr_t done = 0; done < pages;) {
    const size_t take = static_cast<size_t>(std::min<uintptr_t>(pages - done, 512));
    const off_t at = static_cast<off_t>(((first >> shift_) + done) * sizeof(uint64_t));
    if (pread(fd_, entries, take * sizeof(uint64_t), at) != static_cast<ssize_t>(take * sizeof(uint64_t)))
      return false;
    for (size_t k = 0; k < take; ++k) {
      if ((entries[k] >> 62) == 0) {
        untouched_[(done + k) / 64] |= uint64_t{1} << ((done + k) % 64);
        any = true;
      }
    }
    done += take;
  }
  if (!any) return false;
  first_ = first;
  start_ = reinterpret_cast<uintptr_t>(start);
  end_ = end;
  count_ = static_cast<uint32_t>(pages);
  return true;
}

size_t TouchedPages::UntouchedStretches(Stretch* out, size_t max) const {
  size_t n = 0;
  for (uint32_t k = 0; k < count_ && n < max;) {
    if (!(untouched_[k / 64] >> (k % 64) & 1u)) {
      ++k;
      continue;
    }
    const uint32_t from = k;
    while (k < count_ && (untouched_[k / 64] >> (k % 64) & 1u)) ++k;
    const uintptr_t lo = std::max(first_ + (uintptr_t{from} << shift_), start_);
    const uintptr_t hi = std::min(first_ + (uintptr_t{k} << shift_), end_);
    out[n++] = {reinterpret_cast<const uint8_t*>(lo), reinterpret_cast<const uint8_t*>(hi)};
  }
  return n;
}

void TouchedPages::ZeroTouched(uint8_t* start, size_t bytes) const {
  const uintptr_t a = reinterpret_cast<uintptr_t>(start);
  if (count_ == 0 || a < first_ || ((a + bytes - 1 - first_) >> shift_) >= count_) {
    std::memset(start, 0, bytes);
    return;
  }
  // Page by page from the one holding start: runs of touched pages are
  // zeroed, cut to the block.
  const uintptr_t end = a + bytes;
  uintptr_t k = (a - first_) >> shift_;
  uintptr_t at = a;
  while (at < end) {
    while (at < end && (untouched_[k / 64] >> (k % 64) & 1u)) at = first_ + (++k << shift_);
    const uintptr_t from = at;
    while (at < end && !(untouched_[k / 64] >> (k % 64) & 1u)) at = first_ + (++k << shift_);
    const uintptr_t to = std::min(at, end);
    if (to > from) std::memset(reinterpret_cast<void*>(from), 0, to - from);
  }
}

}  // namespace platform
