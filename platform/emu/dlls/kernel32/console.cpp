// GetConsoleTitleA, SetConsoleTitleA (kernel32).
//
// The title belongs to the process's console; it starts as the machine's
// "/console/title". Titles are kept as the bytes the A functions take.
#include <winbase.h>

#include <cstring>
#include <mutex>
#include <string>

#include "core/fault.h"
#include "core/machine.h"
#include "core/console.h"

namespace {

struct Console {
  std::mutex lock;
  // The machine (root and configured title) the title was set up from; a
  // process that switches machines, as the tests do, gets that machine's
  // console.
  std::string root, configured;
  std::string title;
};

Console& console() {
  static Console* c = new Console;
  return *c;
}

// Called with the lock held.
std::string& current_title(Console& c) {
  const emu::Machine& m = emu::machine();
  std::string root = m.root().string();
  std::string configured = m.get<std::string>("/console/title", "");
  if (root != c.root || configured != c.configured) {
    c.root = root;
    c.configured = configured;
    c.title = configured;
  }
  return c.title;
}

}  // namespace

namespace emu {

std::string console_title() {
  Console& c = console();
  std::lock_guard<std::mutex> lock(c.lock);
  return current_title(c);
}

}  // namespace emu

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
