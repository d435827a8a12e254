// Blocks the emulated API hands out for the caller to release with LocalFree
// (FormatMessageW with FORMAT_MESSAGE_ALLOCATE_BUFFER, and the string
// conversions of the security and crypto DLLs). Freeing anything else, or a
// block twice, fails as on Windows instead of corrupting the heap.
#pragma once

#include <cstddef>

#include <winnt.h>

namespace emu {

// A zeroed block of `bytes` bytes; null (ERROR_NOT_ENOUGH_MEMORY) on failure.
HLOCAL local_alloc(std::size_t bytes);

// Releases a block of local_alloc; false when `block` is not a live one.
bool local_free(HLOCAL block);

// Blocks handed out and not yet freed (for leak checks).
std::size_t local_blocks_live();

}  // namespace emu
