// Large blocks of memory straight from the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Maps bytes of zeroed memory, nullptr when the system refuses. Its pages
// come in as they are first touched.
void* MapMemory(size_t bytes);
// Gives back a block from MapMemory (its size as mapped).
void UnmapMemory(void* block, size_t bytes);

}  // namespace platform
