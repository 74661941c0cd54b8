// Large blocks of memory straight from the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Maps bytes of zeroed memory, nullptr when the system refuses. The first
// prefault bytes are made resident at once: one system call instead of a
// page fault for every page first touched, which costs far more in a
// virtual machine.
void* MapMemory(size_t bytes, size_t prefault);
// Gives back a block from MapMemory (its size as mapped).
void UnmapMemory(void* block, size_t bytes);

}  // namespace platform
