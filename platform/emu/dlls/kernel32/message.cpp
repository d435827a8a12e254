// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" DWORD WINAPI FormatMessageW(DWORD, LPCVOID, DWORD, DWORD, LPWSTR, DWORD, va_list*) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" HLOCAL WINAPI LocalFree(HLOCAL) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return nullptr;
}

