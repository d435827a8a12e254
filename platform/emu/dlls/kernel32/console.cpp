// GetConsoleTitleA, SetConsoleTitleA (kernel32), over the process's console
// (core/processes/console.h).
#include <winbase.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/processes/console.h"

using emu::Console;
using emu::console;
using emu::current_title;

// The result is the length of the whole title; a title that does not fit is
// cut to nSize - 1 characters and terminated.
extern "C" DWORD WINAPI GetConsoleTitleA(LPSTR lpConsoleTitle, DWORD nSize) {
  if (!lpConsoleTitle && nSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (emu::faulted<"GetConsoleTitleA">()) return 0;
  Console& c = console();
  std::lock_guard<std::mutex> lock(c.lock);
  const std::string& title = current_title(c);
  if (nSize) {
    std::size_t n = title.size() < nSize - 1 ? title.size() : nSize - 1;
    std::memcpy(lpConsoleTitle, title.data(), n);
    lpConsoleTitle[n] = '\0';
  }
  return static_cast<DWORD>(title.size());
}

extern "C" BOOL WINAPI SetConsoleTitleA(LPCSTR lpConsoleTitle) {
  if (!lpConsoleTitle) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (emu::faulted<"SetConsoleTitleA">()) return FALSE;
  Console& c = console();
  std::lock_guard<std::mutex> lock(c.lock);
  current_title(c) = lpConsoleTitle;
  return TRUE;
}
