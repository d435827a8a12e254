// System libraries come from the system directory only. The programs often
// run from a Downloads folder, elevated: a DLL of a system library's name
// planted beside them must not be loaded in its place.
#pragma once

#include <cstring>

#include "platform/win32.h"

// Makes the system directory the only place searched for libraries loaded by
// name for the rest of the process (the program's directory and the working
// directory no longer), where the system has SetDefaultDllDirectories
// (Windows 8, and 7 with KB2533623). Call it first thing in main. It cannot
// cover libraries the program imports statically: those are loaded before
// main, so link only system libraries Windows protects (KnownDLLs) and load
// the others through load_system_library.
inline void restrict_dll_search_to_system32() {
  using set_default_dll_directories_fn = BOOL WINAPI(DWORD);
  HMODULE kernel32 = GetModuleHandleA("kernel32.dll");
  FARPROC proc = kernel32 ? GetProcAddress(kernel32, "SetDefaultDllDirectories") : nullptr;
  if (proc) {
    reinterpret_cast<set_default_dll_directories_fn*>(reinterpret_cast<void (*)(void)>(proc))(
        LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
}

// LoadLibraryA of `name` from the system directory only. A system that does
// not know the search flag (ERROR_INVALID_PARAMETER) gets the full path.
inline HMODULE load_system_library(const char* name) {
  HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  char path[MAX_PATH];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  const std::size_t name_length = std::strlen(name);
  if (length == 0 || length + 1 + name_length >= MAX_PATH) return nullptr;
  path[length] = '\\';
  std::memcpy(path + length + 1, name, name_length + 1);
  return LoadLibraryA(path);
}
