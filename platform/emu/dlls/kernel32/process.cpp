// Not yet emulated: each entry fails loudly.
#include <windows.h>

#include "core/debug.h"

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE, LPDWORD) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

extern "C" BOOL WINAPI TerminateProcess(HANDLE, UINT) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return FALSE;
}

extern "C" DWORD WINAPI GetProcessId(HANDLE) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" HANDLE WINAPI GetCurrentProcess(void) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return nullptr;
}

extern "C" DWORD WINAPI GetCurrentProcessId(void) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) {
  EMU_NOT_IMPLEMENTED("kernel32", "this entry");
  return 0;
}

