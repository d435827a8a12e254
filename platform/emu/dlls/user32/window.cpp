// FindWindowA (user32) over the desktop's top-level windows.
//
// So far the desktop holds one window: the console window of this process
// when the machine has one ("/console/window"), class "ConsoleWindowClass",
// whose text is the console title. Windows the product creates, and foreign
// ones the machine puts up, join the list later.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/debug.h"
#include "core/machine.h"
#include "core/text.h"
#include "core/console.h"

namespace {

// A fixed, non-null handle for the console window.
const HWND console_window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x000100A2));

struct TopLevelWindow {
  HWND hwnd;
  std::string class_name;
  std::string text;
};

// Top-level windows, in Z order (topmost first).
std::vector<TopLevelWindow> top_level_windows() {
  std::vector<TopLevelWindow> windows;
  if (emu::machine().get<bool>("/console/window", false))
    windows.push_back({console_window, "ConsoleWindowClass", emu::console_title()});
  return windows;
}

}  // namespace

// Class names and window texts compare case-insensitively, as Windows
// compares them; null matches any.
extern "C" HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  if (lpClassName && reinterpret_cast<std::uintptr_t>(lpClassName) < 0x10000) {
    EMU_NOT_IMPLEMENTED("user32", "class atoms");
    return nullptr;
  }
  for (const TopLevelWindow& w : top_level_windows()) {
    if (lpClassName && !emu::iequals(lpClassName, w.class_name)) continue;
    if (lpWindowName && !emu::iequals(lpWindowName, w.text)) continue;
    return w.hwnd;
  }
  return nullptr;
}
