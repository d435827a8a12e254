// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" UINT WINAPI GetACP(void) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" int WINAPI MultiByteToWideChar(UINT, DWORD, LPCSTR, int, LPWSTR, int) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" int WINAPI WideCharToMultiByte(UINT, DWORD, LPCWSTR, int, LPSTR, int, LPCSTR, LPBOOL) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

