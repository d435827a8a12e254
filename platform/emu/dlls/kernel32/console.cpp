// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" DWORD WINAPI GetConsoleTitleA(LPSTR, DWORD) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" BOOL WINAPI SetConsoleTitleA(LPCSTR) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

