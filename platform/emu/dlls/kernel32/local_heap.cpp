// LocalAlloc (kernel32): fixed blocks only; LocalFree (message.cpp) releases them.
#include <windows.h>

#include "core/machine/debug.h"
#include "core/objects/local_memory.h"

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (uFlags & ~UINT(LMEM_ZEROINIT)) {
    EMU_NOT_IMPLEMENTED("kernel32", "movable or discardable local memory");
    return nullptr;
  }
  return emu::local_alloc(uBytes);  // always zeroed
}
