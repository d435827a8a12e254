// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" HWND WINAPI FindWindowA(LPCSTR, LPCSTR) {
  EMU_NOT_IMPLEMENTED("user32", "this entry");
  return nullptr;
}

