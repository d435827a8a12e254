// PrefetchVirtualMemory and its range record (Windows 8 and later): the
// headers for Windows 7 that the build targets declare neither, so the
// function is bound by name from kernel32.dll and is absent before Windows 8.
#pragma once

#include "platform/win32.h"

// WIN32_MEMORY_RANGE_ENTRY.
struct memory_range {
  void* address;
  SIZE_T bytes;
};

typedef BOOL(WINAPI* PrefetchVirtualMemory_fn)(HANDLE process, ULONG_PTR count, memory_range* ranges, ULONG flags);
