// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

extern "C" BOOL WINAPI VerifyVersionInfoA(LPOSVERSIONINFOEXA, DWORD, DWORDLONG) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

extern "C" ULONGLONG WINAPI VerSetConditionMask(ULONGLONG, DWORD, BYTE) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" BOOL WINAPI IsWow64Process2(HANDLE, USHORT*, USHORT*) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

