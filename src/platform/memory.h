// Large blocks of memory straight from the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Maps bytes of zeroed memory, nullptr when the system refuses. Its pages
// come in as they are first touched.
void* MapMemory(size_t bytes);
// Makes the whole pages inside a block resident for writing at once: one
// system call instead of a page fault for every page first touched, which
// costs far more in a virtual machine. Pages already resident stay as they
// are; a kernel without the call leaves them all to come in on first touch.
void Prefault(void* block, size_t bytes);
// Gives back a block from MapMemory (its size as mapped).
void UnmapMemory(void* block, size_t bytes);

}  // namespace platform
