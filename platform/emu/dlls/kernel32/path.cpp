// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR, DWORD, LPWSTR, LPWSTR*) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

