// The machine's desktop as far as other processes' windows are concerned:
// the console window and the "Windows Security" prompt. Every process of the
// machine sees the same foreign windows; their changing state lives in the
// root's state/desktop.
//
// The prompt is put up by the configuration ("/desktop/security_prompt":
// {"open": true, "close_after_ms": N}: open from the first look at the
// desktop, closed N machine-clock milliseconds later, or never without N) or
// by other parts of the emulation through open_security_prompt().
#pragma once

#include <string>
#include <vector>

#include <windef.h>

namespace emu {

struct ForeignWindow {
  HWND hwnd;
  std::string class_name;
  std::string title;
  DWORD style;
  DWORD ex_style;
  RECT rect;  // screen coordinates
  bool enabled;
  DWORD process_id;
  DWORD thread_id;
};

// The foreign top-level windows, topmost first.
std::vector<ForeignWindow> foreign_windows();
bool find_foreign_window(HWND hwnd, ForeignWindow* out);
void set_foreign_window_enabled(HWND hwnd, bool enabled);

// Puts up the "Windows Security" prompt (once; a second call keeps the first)
// and returns its window.
HWND open_security_prompt();
void close_security_prompt();

// The size of a top-level window's frame and caption for a style: the
// non-client area that GetClientRect leaves out.
RECT non_client_insets(DWORD style, DWORD ex_style);

}  // namespace emu
