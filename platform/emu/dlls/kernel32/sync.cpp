// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return nullptr;
}

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return nullptr;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE, DWORD) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return WAIT_FAILED;
}

