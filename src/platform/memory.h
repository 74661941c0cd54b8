// Large blocks of memory straight from the operating system.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Maps bytes of zeroed memory, nullptr when the system refuses. Its pages
// come in as they are first touched.
void* MapMemory(size_t bytes);
// Gives back a block from MapMemory (its size as mapped).
void UnmapMemory(void* block, size_t bytes);

// Which pages of memory from MapMemory have never been touched, read or
// written, since they were mapped: they hold zeros and nothing stands
// behind them yet, so a reader may take them as zeros without bringing
// them in (each page would cost a fault). Told by Linux's page map; where
// the system does not tell, every page counts as touched.
class TouchedPages {
 public:
  TouchedPages() = default;
  TouchedPages(const TouchedPages&) = delete;
  TouchedPages& operator=(const TouchedPages&) = delete;
  ~TouchedPages();

  // Looks at the pages that bytes from start cover; UntouchedStretches and
  // ZeroTouched then go by them as they were now. Nothing is known (false)
  // when the system cannot tell, the block is larger than this keeps or
  // every page was touched.
  bool Survey(const void* start, size_t bytes);
  // The last survey found untouched pages and nothing was forgotten since.
  bool Known() const { return count_ != 0; }
  // The stretches of the block last surveyed that lie on untouched pages,
  // in order, page-aligned and cut to the block: at most max of them, the
  // first ones. Returns how many.
  struct Stretch {
    const uint8_t* from;
    const uint8_t* to;
  };
  size_t UntouchedStretches(Stretch* out, size_t max) const;
  // Zeroes the bytes from start that the last survey did not find on
  // untouched pages (those hold zeros already), leaving those pages out of
  // memory; all of them when nothing is known.
  void ZeroTouched(uint8_t* start, size_t bytes) const;
  // Nothing is known any more (the memory is about to be written).
  void Forget() { count_ = 0; }

 private:
  static constexpr uint32_t kMaxPages = 64 * 64;
  int fd_ = -2;  // the page map; -2 not opened yet, -1 not to be had
  uintptr_t first_ = 0;  // the first surveyed page's address
  uintptr_t start_ = 0, end_ = 0;  // the block surveyed
  uint32_t shift_ = 12;  // log2 of the page size
  uint32_t count_ = 0;   // pages surveyed
  uint64_t untouched_[kMaxPages / 64] = {};
};

}  // namespace platform
