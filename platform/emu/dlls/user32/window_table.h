// The windows and window classes of this process, shared by user32's files
// and comctl32. The table's lock is never held while a window procedure
// runs.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <windows.h>

namespace emu::user32 {

struct WindowClass {
  std::u16string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HICON small_icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  bool system = false;  // a class of the system or of comctl32: any instance finds it
};

struct Window {
  HWND hwnd = nullptr;
  DWORD thread_id = 0;
  std::shared_ptr<WindowClass> window_class;
  DWORD style = 0;
  DWORD ex_style = 0;
  std::u16string text;
  RECT rect{};          // screen coordinates
  // The window's region, in window coordinates: only what lies in it is
  // shown. None: the whole window.
  bool has_region = false;
  RECT region{};
  HWND parent = nullptr;  // of a child window
  HWND owner = nullptr;   // of a top-level window
  std::vector<HWND> children;
  HINSTANCE instance = nullptr;
  LONG_PTR id = 0;
  // What the system's controls keep.
  HFONT font = nullptr;
  bool marquee = false;
  UINT marquee_interval = 0;
};

std::mutex& table_lock();

// What the program's own image is as an instance (the classic image base).
inline HINSTANCE program_instance() { return reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x400000)); }

// The process's live window `hwnd`, or null. Called with the table lock held.
std::shared_ptr<Window> find_locked(HWND hwnd);
std::shared_ptr<Window> find(HWND hwnd);

// The class `name` as `instance` sees it. Called with the table lock held.
std::shared_ptr<WindowClass> find_class_locked(const std::u16string& name, HINSTANCE instance);
void add_system_class(std::shared_ptr<WindowClass> window_class);
// Every class of the process. Called with the table lock held.
std::vector<std::shared_ptr<WindowClass>>& classes_locked();
// Registers "Static" once; window creation and class lookups call it first.
void register_system_classes();

// The origin of a window's client area on the screen; the desktop and null
// give (0, 0). False for a window that does not exist.
bool client_origin(HWND hwnd, POINT* origin);

// Calls the window's procedure (the default one without), on this thread.
LRESULT call_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// Makes sure the calling thread has its queue, so that its windows go when
// it ends.
void ensure_thread_queue();

// Forgets the windows of a thread that ends, and its timers.
void drop_thread_windows(DWORD thread_id);
void drop_window_timers(HWND hwnd, DWORD thread_id);

std::u16string lower(std::u16string text);
std::u16string to_wide(const char* text);  // ANSI code page
std::string to_ansi(const std::u16string& text);

}  // namespace emu::user32
