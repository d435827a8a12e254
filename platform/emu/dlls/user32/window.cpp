// Windows of the process and of the desktop (user32): creation and
// destruction, state, texts, geometry, enumeration, FindWindowA.
//
// Top-level windows are this process's own and the foreign ones the machine
// shares (core/processes/desktop.h): the console window and the "Windows Security"
// prompt. A window belongs to the thread that made it: DestroyWindow refuses
// other threads' and processes' windows, and texts of a window of another
// thread are fetched with a sent message, as Windows does.
#include <unistd.h>

#include <algorithm>
#include <map>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/text.h"
#include "core/processes/desktop.h"
#include "dlls/gdi32/gdi_objects.h"
#include "dlls/user32/window_table.h"

namespace emu::user32 {

namespace {

// A fixed handle that has no entry in the window table, so functions here compare against it
// before or after a lookup. Table handles start above it, at 0x00020040.
const HWND desktop_hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x00010010));
const RECT desktop_rect{0, 0, 1920, 1080};
// What GetWindowLongPtrW(GWLP_HINSTANCE) gives for a foreign window: the
// other process's module base, meaningless here.
const LONG_PTR foreign_instance = 0x7FF7B2C10000;

// One lock guards the maps and lists here as well as the changing fields of the windows, such as
// style, rect and children. Functions ending in _locked expect the caller to hold it. The mutex is
// not recursive, so find, kind_of, client_origin, IsWindow and window procedures must be called
// without it.
struct Table {
  std::mutex lock;
  std::map<HWND, std::shared_ptr<Window>> windows;
  std::vector<HWND> z_order;  // top-level windows, topmost first
  std::vector<std::shared_ptr<WindowClass>> classes;
  std::uintptr_t next_handle = 0x00020040;
};

// The table is allocated on first use and never freed, so it stays usable for code that still runs
// while static objects are destroyed at exit.
Table& table() {
  static Table* t = new Table;
  return *t;
}

// This process's window, the desktop, or a foreign window.
enum class Kind { none, own, desktop, foreign };

// Sorts a handle into its kind and fills just the output that belongs to it; either output pointer
// may be null. It takes the table lock inside find and has released it on return. The shared
// pointer keeps an own window's object alive, but its changing fields must be read under the lock
// again.
Kind kind_of(HWND hwnd, std::shared_ptr<Window>* own, ForeignWindow* foreign) {
  if (!hwnd) return Kind::none;
  if (hwnd == desktop_hwnd) return Kind::desktop;
  if (auto w = find(hwnd)) {
    if (own) *own = std::move(w);
    return Kind::own;
  }
  ForeignWindow f;
  if (find_foreign_window(hwnd, &f)) {
    if (foreign) *foreign = f;
    return Kind::foreign;
  }
  return Kind::none;
}

// Appends each child directly followed by its own descendants. A window with children A and B,
// where A holds A1, gives A, A1, B.
void collect_descendants_locked(const Window& w, std::vector<HWND>* out) {
  for (HWND child : w.children) {
    out->push_back(child);
    if (auto c = find_locked(child)) collect_descendants_locked(*c, out);
  }
}

// Windows owned by `hwnd` (their owner is it), for destruction.
std::vector<HWND> owned_windows_locked(HWND hwnd) {
  std::vector<HWND> owned;
  for (const auto& [h, w] : table().windows)
    if (w->owner == hwnd) owned.push_back(h);
  return owned;
}

// Unlinks a window from its parent, the z-order and the map. A handle already gone is ignored,
// which matters because a window procedure may have destroyed the window earlier. Code that still
// holds the shared pointer keeps a valid object that can no longer be looked up.
void remove_locked(HWND hwnd) {
  Table& t = table();
  auto it = t.windows.find(hwnd);
  if (it == t.windows.end()) return;
  if (HWND parent = it->second->parent) {
    if (auto p = find_locked(parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
  }
  t.z_order.erase(std::remove(t.z_order.begin(), t.z_order.end(), hwnd), t.z_order.end());
  t.windows.erase(it);
}

// Destroys in a fixed order: owned windows, WM_DESTROY to the window, its children, WM_NCDESTROY,
// timers, table entry. The lock is taken in short stretches and released around every procedure
// call, because a procedure may call back into functions that take it.
void destroy_tree(HWND hwnd) {
  std::vector<HWND> owned;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    owned = owned_windows_locked(hwnd);
  }
  // Owned windows go through DestroyWindow and so through its thread check; children further down
  // are destroyed directly.
  for (HWND o : owned) DestroyWindow(o);
  // Looked up after the owned windows are gone, since their procedures may already have destroyed
  // this one.
  std::shared_ptr<Window> w = find(hwnd);
  if (!w) return;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  }
  call_procedure(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    // The list is copied because removing a child edits the parent's list during the loop. It is
    // read after WM_DESTROY, so children that the procedure destroyed itself are no longer in it.
    children = w->children;
  }
  for (HWND c : children) destroy_tree(c);
  call_procedure(hwnd, WM_NCDESTROY, 0, 0);
  drop_window_timers(hwnd, w->thread_id);
  std::lock_guard<std::mutex> lock(table_lock());
  // Removal comes last, so the handle still resolves while WM_DESTROY and WM_NCDESTROY are
  // handled.
  remove_locked(hwnd);
}

// The size left after the frame, with the origin at 0,0. If the insets are 8, 31, 8 and 8 (left,
// top, right, bottom), a 640 by 480 window gives 624 by 441. A window smaller than its frame gives
// 0 instead of a negative size.
RECT client_rect_of(DWORD style, DWORD ex_style, const RECT& rect) {
  // The caption and thick frame bits are masked out for a child, so its insets come from the
  // remaining style bits. client_origin does the same, and the two must agree or sizes and
  // positions would not match.
  RECT insets = non_client_insets(style & WS_CHILD ? style & ~static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME) : style,
                                  ex_style);
  LONG width = std::max<LONG>(0, rect.right - rect.left - insets.left - insets.right);
  LONG height = std::max<LONG>(0, rect.bottom - rect.top - insets.top - insets.bottom);
  return RECT{0, 0, width, height};
}

// Checks the parent, settles the position, links the window into the table under the lock, and
// then sends the creation messages without it. The window must be in the table first, because its
// procedure may already use the handle during WM_NCCREATE.
HWND create_window(DWORD ex_style, const std::u16string& class_name, const WCHAR* title, DWORD style, int x, int y,
                   int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Must come before the class lookup below, and before the lock is taken, because
  // add_system_class takes that lock itself.
  register_system_classes();
  ensure_thread_queue();
  const bool child = (style & WS_CHILD) != 0;
  auto w = std::make_shared<Window>();
  POINT origin{0, 0};
  if (child) {
    if (!parent) return emu::fail(ERROR_TLW_WITH_WSCHILD), nullptr;
    // The parent of a child must be the desktop or a window of this process. The owner of a
    // top-level window, checked in the other branch, may also be a foreign window.
    if (parent != desktop_hwnd && !find(parent)) return emu::fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
    client_origin(parent, &origin);
  } else if (parent && parent != desktop_hwnd && kind_of(parent, nullptr, nullptr) == Kind::none) {
    return emu::fail(ERROR_INVALID_WINDOW_HANDLE), nullptr;
  }
  // A default x replaces y too, whatever was passed: x = CW_USEDEFAULT with y = 100 gives 26, 26.
  // A default width likewise replaces the height.
  if (x == CW_USEDEFAULT) x = y = 26;
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  {
    std::lock_guard<std::mutex> lock(table_lock());
    // A null instance looks the class up under the program's own instance, while the window keeps
    // the instance exactly as it was passed.
    w->window_class = find_class_locked(class_name, instance ? instance : program_instance());
    if (!w->window_class) return emu::fail(ERROR_CANNOT_FIND_WND_CLASS), nullptr;
    Table& t = table();
    w->hwnd = reinterpret_cast<HWND>(t.next_handle);
    t.next_handle += 2;
    w->thread_id = GetCurrentThreadId();
    w->style = style;
    w->ex_style = ex_style;
    // Rectangles are kept in screen coordinates, also for children. With a parent client origin of
    // 108,131, a child at 10,20 sized 50 by 30 gets 118, 151, 168, 181.
    w->rect = RECT{origin.x + x, origin.y + y, origin.x + x + width, origin.y + y + height};
    w->instance = instance;
    if (child) {
      w->parent = parent;
      // For a child the menu argument carries its id, which GetWindowLongPtrW later returns for
      // GWLP_ID.
      w->id = reinterpret_cast<LONG_PTR>(menu);
      if (auto p = find_locked(parent)) p->children.push_back(w->hwnd);
    } else {
      // The owner of a top-level window is the top-level window above the one given.
      HWND owner = parent == desktop_hwnd ? nullptr : parent;
      // Climbs from the given window to one without a parent, so a button passed as owner is
      // replaced by the dialog that holds it. The climb also ends at a handle that is not in the
      // table, such as a foreign window.
      while (owner) {
        auto o = find_locked(owner);
        if (!o || !o->parent) break;
        owner = o->parent;
      }
      w->owner = owner;
      // A new top-level window starts as the topmost one. Children are not in this list; they are
      // reached through their parents.
      t.z_order.insert(t.z_order.begin(), w->hwnd);
    }
    t.windows[w->hwnd] = w;
  }
  HWND hwnd = w->hwnd;
  // The structure lists height before width and y before x. The position is the one after defaults
  // were applied, still relative to the parent rather than to the screen.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style), title,
                   w->window_class->name.c_str(), ex_style};
  // A zero result from WM_NCCREATE or -1 from WM_CREATE cancels the creation. After a refused
  // WM_NCCREATE, WM_CREATE is not sent.
  if (!call_procedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      call_procedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // The procedure may have destroyed the window itself while handling the message, and then
    // there is nothing left to tear down.
    if (find(hwnd)) destroy_tree(hwnd);
    return nullptr;
  }
  trace("user32", "CreateWindowEx(\"%s\", \"%s\", 0x%08x) = %p", to_utf8(class_name).c_str(),
        title ? to_utf8(title).c_str() : "", static_cast<unsigned>(style), static_cast<void*>(hwnd));
  return hwnd;
}

// Moves a window and its descendants by (dx, dy) on the screen.
void shift_locked(Window& w, LONG dx, LONG dy) {
  w.rect.left += dx;
  w.rect.right += dx;
  w.rect.top += dy;
  w.rect.bottom += dy;
  // Children store screen rectangles too, so they would stay behind on the screen if only the
  // parent moved.
  for (HWND c : w.children)
    if (auto child = find_locked(c)) shift_locked(*child, dx, dy);
}

}  // namespace

std::mutex& table_lock() { return table().lock; }

std::vector<std::shared_ptr<WindowClass>>& classes_locked() { return table().classes; }

// Returns null for an unknown handle, including the desktop and foreign windows. The caller gets
// its own shared pointer, so the object outlives a later removal from the table.
std::shared_ptr<Window> find_locked(HWND hwnd) {
  auto& windows = table().windows;
  auto it = windows.find(hwnd);
  return it == windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(table_lock());
  return find_locked(hwnd);
}

// A class registered by the given instance wins over a system class of the same name. The system
// match is only remembered, and the scan goes on, because the instance's class may come later in
// the list.
std::shared_ptr<WindowClass> find_class_locked(const std::u16string& name, HINSTANCE instance) {
  const std::u16string key = lower(name);
  std::shared_ptr<WindowClass> system;
  for (const auto& c : table().classes) {
    if (lower(c->name) != key) continue;
    if (!c->system && c->instance == instance) return c;
    if (c->system) system = c;
  }
  return system;
}

void add_system_class(std::shared_ptr<WindowClass> window_class) {
  std::lock_guard<std::mutex> lock(table_lock());
  window_class->system = true;
  // A system class whose name is already present is dropped, so registering it again leaves the
  // first one in place for windows that use it.
  for (const auto& c : table().classes)
    if (c->system && lower(c->name) == lower(window_class->name)) return;
  table().classes.push_back(std::move(window_class));
}

// Gives the screen position of the client area's top left corner: the window's rectangle moved in
// by its left and top insets. Null and the desktop give 0,0. An unknown handle returns false with
// the origin also at 0,0. It takes the table lock, so callers must not hold it.
bool client_origin(HWND hwnd, POINT* origin) {
  *origin = POINT{0, 0};
  if (!hwnd || hwnd == desktop_hwnd) return true;
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hwnd, &own, &foreign)) {
    case Kind::own: {
      std::lock_guard<std::mutex> lock(table_lock());
      RECT insets = non_client_insets(own->style & WS_CHILD ? own->style & ~static_cast<DWORD>(WS_CAPTION | WS_THICKFRAME)
                                                            : own->style,
                                      own->ex_style);
      *origin = POINT{own->rect.left + insets.left, own->rect.top + insets.top};
      return true;
    }
    case Kind::foreign: {
      RECT insets = non_client_insets(foreign.style, foreign.ex_style);
      *origin = POINT{foreign.rect.left + insets.left, foreign.rect.top + insets.top};
      return true;
    }
    default:
      return false;
  }
}

// Removes the windows of a thread without sending them any message, unlike destroy_tree.
void drop_thread_windows(DWORD thread_id) {
  std::lock_guard<std::mutex> lock(table_lock());
  // Handles are gathered first because remove_locked erases from the map, which would invalidate
  // the iterator of a loop still walking it.
  std::vector<HWND> gone;
  for (const auto& [h, w] : table().windows)
    if (w->thread_id == thread_id) gone.push_back(h);
  for (HWND h : gone) remove_locked(h);
}

// Folds just A to Z; other letters, accented ones included, must match exactly in class and text
// comparisons.
std::u16string lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// Null and a failed conversion both give an empty string, so callers that must tell null from
// empty test the pointer themselves.
std::u16string to_wide(const char* text) {
  if (!text) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
  // The length -1 makes the count include the terminator: "abc" gives n = 4, and the string is cut
  // back to 3 units.
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

std::string to_ansi(const std::u16string& text) {
  // The conversion call fails for a length of 0, so an empty text is answered here. With an
  // explicit length no terminator is counted, and n is the final size.
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string ansi(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), ansi.data(), n, nullptr, nullptr);
  return ansi;
}

}  // namespace emu::user32

using namespace emu::user32;
using emu::ForeignWindow;

extern "C" HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                                       int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                       HINSTANCE hInstance, LPVOID lpParam) {
  if (!lpClassName) return emu::fail(ERROR_INVALID_PARAMETER), nullptr;
  // An atom is a small integer in place of a pointer, so it must be caught before the name is read
  // as a string. Null would pass this test as well, which is why it is checked first.
  if (IS_INTRESOURCE(lpClassName)) {
    EMU_NOT_IMPLEMENTED("user32", "class atoms");
    return nullptr;
  }
  return create_window(dwExStyle, std::u16string(lpClassName, emu::wide_length(lpClassName)), lpWindowName, dwStyle,
                       X, Y, nWidth, nHeight, hWndParent, hMenu, hInstance, lpParam);
}

extern "C" HWND WINAPI CreateWindowExA(DWORD dwExStyle, LPCSTR lpClassName, LPCSTR lpWindowName, DWORD dwStyle, int X,
                                       int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                       HINSTANCE hInstance, LPVOID lpParam) {
  if (!lpClassName) return emu::fail(ERROR_INVALID_PARAMETER), nullptr;
  if (IS_INTRESOURCE(lpClassName)) {
    EMU_NOT_IMPLEMENTED("user32", "class atoms");
    return nullptr;
  }
  std::u16string title = to_wide(lpWindowName);
  // The converted title is a local that lives until creation is over, because the creation
  // messages carry a pointer to it. A null title stays null instead of becoming an empty string.
  return create_window(dwExStyle, to_wide(lpClassName), lpWindowName ? title.c_str() : nullptr, dwStyle, X, Y, nWidth,
                       nHeight, hWndParent, hMenu, hInstance, lpParam);
}

extern "C" BOOL WINAPI DestroyWindow(HWND hWnd) {
  std::shared_ptr<Window> own;
  switch (kind_of(hWnd, &own, nullptr)) {
    case Kind::none:
      return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
    case Kind::desktop:
    case Kind::foreign:
      return emu::fail(ERROR_ACCESS_DENIED);
    case Kind::own:
      if (own->thread_id != GetCurrentThreadId()) return emu::fail(ERROR_ACCESS_DENIED);
      destroy_tree(hWnd);
      return TRUE;
  }
  return FALSE;
}

// True for the desktop and foreign windows as well as own ones. It takes the table lock through
// kind_of.
extern "C" BOOL WINAPI IsWindow(HWND hWnd) { return kind_of(hWnd, nullptr, nullptr) != Kind::none; }

extern "C" BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own: {
      std::lock_guard<std::mutex> lock(table_lock());
      return (own->style & WS_DISABLED) == 0;
    }
    case Kind::foreign:
      return foreign.enabled;
    case Kind::desktop:
      return TRUE;
    case Kind::none:
      break;
  }
  return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
}

// A window counts as visible when it and its ancestors all have WS_VISIBLE: a visible button in a
// hidden dialog gives FALSE at the second step. The lock is held for the whole climb, so it uses
// find_locked rather than kind_of.
extern "C" BOOL WINAPI IsWindowVisible(HWND hWnd) {
  std::lock_guard<std::mutex> lock(table_lock());
  for (HWND h = hWnd; h;) {
    auto w = find_locked(h);
    if (!w) {
      ForeignWindow foreign;
      // Reached when the handle is not in the table: the climb has arrived at the desktop, or the
      // window is foreign or unknown.
      return h == desktop_hwnd || (emu::find_foreign_window(h, &foreign) && (foreign.style & WS_VISIBLE));
    }
    if (!(w->style & WS_VISIBLE)) return FALSE;
    h = w->parent;
  }
  return TRUE;
}

// The result tells whether the window was disabled before.
extern "C" BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::foreign:
      emu::set_foreign_window_enabled(hWnd, bEnable != FALSE);
      // The copy was filled by kind_of before the change, so it still holds the previous state.
      return !foreign.enabled;
    case Kind::desktop:
      return FALSE;
    case Kind::none:
      return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
    case Kind::own:
      break;
  }
  bool was_disabled;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    was_disabled = (own->style & WS_DISABLED) != 0;
    if (bEnable) own->style &= ~static_cast<DWORD>(WS_DISABLED);
    else own->style |= WS_DISABLED;
  }
  // Nothing changed, so no message is sent. An enabled window with bEnable TRUE compares false
  // with false and returns here; disabling it compares false with true and goes on to WM_ENABLE,
  // with the lock already released.
  if (was_disabled == !bEnable) return was_disabled;
  SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
  return was_disabled;
}

extern "C" BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  auto w = find(hWnd);
  if (!w) return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> lock(table_lock());
  bool was_visible = (w->style & WS_VISIBLE) != 0;
  // SW_HIDE clears the visible bit, and any other command sets it. The result is the visibility
  // before the call.
  if (nCmdShow == SW_HIDE) w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  else w->style |= WS_VISIBLE;
  return was_visible;
}

// Nothing is drawn: a window's contents are its state.
extern "C" BOOL WINAPI UpdateWindow(HWND hWnd) {
  if (!find(hWnd)) return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
  return TRUE;
}

extern "C" BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  std::shared_ptr<Window> own;
  switch (kind_of(hWnd, &own, nullptr)) {
    case Kind::own:
      // The text goes through the window's own procedure as WM_SETTEXT, so the procedure can act
      // on it or refuse it. No lock is held during the call.
      return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0;
    case Kind::none:
      return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
    default:
      EMU_NOT_IMPLEMENTED("user32", "setting the text of another process's window");
      return FALSE;
  }
}

extern "C" BOOL WINAPI SetWindowTextA(HWND hWnd, LPCSTR lpString) {
  std::u16string wide = to_wide(lpString);
  return SetWindowTextW(hWnd, lpString ? wide.c_str() : nullptr);
}

extern "C" int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  // The buffer is emptied first, so a caller that ignores a failure still reads a terminated
  // string.
  lpString[0] = u'\0';
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own:
      return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
    case Kind::foreign: {
      // Another process's window: its text is read without a message.
      std::u16string text = to_wide(foreign.title.c_str());
      // nMaxCount includes the terminator: a size of 5 and the title "Windows Security" give
      // "Wind" and a result of 4.
      std::size_t n = std::min(text.size(), static_cast<std::size_t>(nMaxCount - 1));
      std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n), lpString);
      lpString[n] = u'\0';
      return static_cast<int>(n);
    }
    case Kind::desktop:
      return 0;
    case Kind::none:
      break;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

extern "C" int WINAPI GetWindowTextA(HWND hWnd, LPSTR lpString, int nMaxCount) {
  if (!lpString || nMaxCount <= 0) return 0;
  lpString[0] = '\0';
  std::u16string wide(static_cast<std::size_t>(nMaxCount), u'\0');
  int n = GetWindowTextW(hWnd, wide.data(), nMaxCount);
  wide.resize(static_cast<std::size_t>(std::max(n, 0)));
  std::string ansi = to_ansi(wide);
  // The text is cut a second time after conversion, because in a multi-byte code page it can take
  // more bytes than it had UTF-16 units.
  std::size_t m = std::min(ansi.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::copy(ansi.begin(), ansi.begin() + static_cast<std::ptrdiff_t>(m), lpString);
  lpString[m] = '\0';
  return static_cast<int>(m);
}

extern "C" int WINAPI GetClassNameA(HWND hWnd, LPSTR lpClassName, int nMaxCount) {
  if (!lpClassName || nMaxCount <= 0) return 0;
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  std::string name;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own: name = to_ansi(own->window_class->name); break;
    case Kind::foreign: name = foreign.class_name; break;
    case Kind::desktop: name = "#32769"; break;
    case Kind::none: SetLastError(ERROR_INVALID_WINDOW_HANDLE); return 0;
  }
  // The name is cut to leave room for the terminator, and the result counts the characters without
  // it.
  std::size_t n = std::min(name.size(), static_cast<std::size_t>(nMaxCount - 1));
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), lpClassName);
  lpClassName[n] = '\0';
  return static_cast<int>(n);
}

extern "C" LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own: {
      std::lock_guard<std::mutex> lock(table_lock());
      switch (nIndex) {
        // The cast to LONG makes the value signed, so a style with its top bit set comes back
        // negative: 0x96000000 becomes 0xFFFFFFFF96000000 in a 64-bit result.
        case GWL_STYLE: return static_cast<LONG>(own->style);
        case GWL_EXSTYLE: return static_cast<LONG>(own->ex_style);
        case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(own->instance);
        case GWLP_ID: return own->id;
      }
      break;
    }
    case Kind::foreign:
      switch (nIndex) {
        case GWL_STYLE: return static_cast<LONG>(foreign.style);
        case GWL_EXSTYLE: return static_cast<LONG>(foreign.ex_style);
        case GWLP_HINSTANCE: return foreign_instance;
        case GWLP_ID: return 0;
      }
      break;
    case Kind::desktop:
      if (nIndex == GWL_STYLE) return static_cast<LONG>(0x96000000);
      if (nIndex == GWL_EXSTYLE || nIndex == GWLP_HINSTANCE || nIndex == GWLP_ID) return 0;
      break;
    case Kind::none:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
  }
  EMU_NOT_IMPLEMENTED("user32", "this window long");
  return 0;
}

extern "C" LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
  // Keeps the low 32 bits. Styles lose nothing, but a wider value such as foreign_instance is cut
  // to 0xB2C10000.
  return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

extern "C" DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  DWORD pid = 0, tid = 0;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own: pid = static_cast<DWORD>(::getpid()); tid = own->thread_id; break;
    case Kind::foreign: pid = foreign.process_id; tid = foreign.thread_id; break;
    case Kind::desktop: pid = 0x2D8; tid = 0x2DC; break;  // csrss
    case Kind::none: SetLastError(ERROR_INVALID_WINDOW_HANDLE); return 0;
  }
  // The process id is optional for the caller, and it is left untouched when the handle is
  // invalid.
  if (lpdwProcessId) *lpdwProcessId = pid;
  return tid;
}

extern "C" HWND WINAPI GetParent(HWND hWnd) {
  std::shared_ptr<Window> own;
  switch (kind_of(hWnd, &own, nullptr)) {
    case Kind::own: {
      std::lock_guard<std::mutex> lock(table_lock());
      // WS_CHILD is tested before WS_POPUP, so a window with both bits reports its parent. A
      // window with neither bit gives null even if it has an owner, and without setting an error.
      if (own->style & WS_CHILD) return own->parent;
      if (own->style & WS_POPUP) return own->owner;
      return nullptr;
    }
    case Kind::none:
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    default:
      return nullptr;
  }
}

extern "C" HWND WINAPI GetDesktopWindow(void) { return desktop_hwnd; }

extern "C" BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return emu::fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own: {
      std::lock_guard<std::mutex> lock(table_lock());
      *lpRect = own->rect;
      return TRUE;
    }
    case Kind::foreign: *lpRect = foreign.rect; return TRUE;
    case Kind::desktop: *lpRect = desktop_rect; return TRUE;
    case Kind::none: break;
  }
  return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
}

extern "C" BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
  if (!lpRect) return emu::fail(ERROR_INVALID_PARAMETER);
  std::shared_ptr<Window> own;
  ForeignWindow foreign;
  switch (kind_of(hWnd, &own, &foreign)) {
    case Kind::own: {
      std::lock_guard<std::mutex> lock(table_lock());
      *lpRect = client_rect_of(own->style, own->ex_style, own->rect);
      return TRUE;
    }
    case Kind::foreign: *lpRect = client_rect_of(foreign.style, foreign.ex_style, foreign.rect); return TRUE;
    case Kind::desktop: *lpRect = desktop_rect; return TRUE;
    case Kind::none: break;
  }
  return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
}

// The result carries the horizontal offset in its low word and the vertical
// one in its high word.
extern "C" int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
  POINT from, to;
  if (!client_origin(hWndFrom, &from) || !client_origin(hWndTo, &to)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Both origins are screen positions, so their difference converts between the two client areas.
  // From origin 108,131 to the screen (null), the point 5,5 becomes 113,136 and the result is 131
  // * 65536 + 108 = 8585324.
  LONG dx = from.x - to.x, dy = from.y - to.y;
  for (UINT i = 0; lpPoints && i < cPoints; ++i) {
    lpPoints[i].x += dx;
    lpPoints[i].y += dy;
  }
  SetLastError(ERROR_SUCCESS);  // a zero offset must be told apart from a failure
  return static_cast<int>(MAKELONG(dx, dy));
}

extern "C" BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  (void)bRepaint;  // nothing is drawn
  std::shared_ptr<Window> own;
  switch (kind_of(hWnd, &own, nullptr)) {
    case Kind::own: break;
    case Kind::none: return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
    default: EMU_NOT_IMPLEMENTED("user32", "moving another process's window"); return FALSE;
  }
  POINT origin{0, 0};
  // X and Y are relative to the parent's client area, or to the screen for a top-level window. The
  // origin is fetched before the lock because client_origin takes it.
  if (own->parent) client_origin(own->parent, &origin);
  std::lock_guard<std::mutex> lock(table_lock());
  // The shift is the target minus the present position. With a parent origin of 108 and a left
  // edge at 118, X = 30 gives 108 + 30 - 118 = 20, and descendants move by the same 20.
  shift_locked(*own, origin.x + X - own->rect.left, origin.y + Y - own->rect.top);
  // The size is set after the shift and for this window alone; children keep their own sizes.
  own->rect.right = own->rect.left + nWidth;
  own->rect.bottom = own->rect.top + nHeight;
  return TRUE;
}

// The system takes the region: the caller's handle is no longer valid.
extern "C" int WINAPI SetWindowRgn(HWND hWnd, HRGN hRgn, BOOL bRedraw) {
  (void)bRedraw;  // nothing is drawn
  std::shared_ptr<Window> own;
  switch (kind_of(hWnd, &own, nullptr)) {
    case Kind::own: break;
    case Kind::none: return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
    default: return emu::fail(ERROR_ACCESS_DENIED);
  }
  RECT region{};
  // A null region skips this step and clears the window's region below. When the handle cannot be
  // taken, the function returns before the window is changed.
  if (hRgn && !emu::gdi::take_region(hRgn, &region)) return emu::fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(table_lock());
  own->has_region = hRgn != nullptr;
  own->region = region;
  return 1;
}

// A copy of the window's region into hRgn, and its type; ERROR for a window
// without one.
extern "C" int WINAPI GetWindowRgn(HWND hWnd, HRGN hRgn) {
  auto w = find(hWnd);
  if (!w) return ERROR;
  RECT region;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    if (!w->has_region) return ERROR;
    // The rectangle is copied under the lock, so the region object can be filled after the lock is
    // released.
    region = w->region;
  }
  if (!emu::gdi::set_region_rect(hRgn, region)) return ERROR;
  return region.left == region.right ? NULLREGION : SIMPLEREGION;
}

// Children of the desktop are the top-level windows of every process; the
// descendants of each window follow it.
extern "C" BOOL WINAPI EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam) {
  if (!lpEnumFunc) return emu::fail(ERROR_INVALID_PARAMETER);
  std::vector<HWND> list;
  if (!hWndParent || hWndParent == desktop_hwnd) {
    // The order of the list is foreign windows other than consoles, then own windows from the
    // topmost down, then foreign console windows. The foreign ones are fetched before the table
    // lock is taken.
    std::vector<ForeignWindow> foreign = emu::foreign_windows();
    std::lock_guard<std::mutex> lock(table_lock());
    for (const ForeignWindow& f : foreign)
      if (f.class_name != "ConsoleWindowClass") list.push_back(f.hwnd);
    for (HWND top : table().z_order) {
      list.push_back(top);
      if (auto w = find_locked(top)) collect_descendants_locked(*w, &list);
    }
    for (const ForeignWindow& f : foreign)
      if (f.class_name == "ConsoleWindowClass") list.push_back(f.hwnd);
  } else {
    std::shared_ptr<Window> own;
    // A foreign parent is accepted but adds nothing to the list, so the call succeeds without a
    // callback.
    Kind kind = kind_of(hWndParent, &own, nullptr);
    if (kind == Kind::none) return emu::fail(ERROR_INVALID_WINDOW_HANDLE);
    if (kind == Kind::own) {
      std::lock_guard<std::mutex> lock(table_lock());
      collect_descendants_locked(*own, &list);
    }
  }
  // The callback runs on a finished list and without the lock, because it may create, destroy or
  // query windows. Windows created meanwhile are not visited. A callback returning FALSE ends the
  // walk, and the result is still TRUE.
  for (HWND h : list) {
    if (!IsWindow(h)) continue;  // gone while the list was walked
    if (!lpEnumFunc(h, lParam)) break;
  }
  return TRUE;
}

// Class names and window texts compare case-insensitively, as Windows
// compares them; null matches any.
extern "C" HWND WINAPI FindWindowA(LPCSTR lpClassName, LPCSTR lpWindowName) {
  if (lpClassName && IS_INTRESOURCE(lpClassName)) {
    EMU_NOT_IMPLEMENTED("user32", "class atoms");
    return nullptr;
  }
  const std::u16string want_class = lower(to_wide(lpClassName)), want_text = lower(to_wide(lpWindowName));
  std::vector<ForeignWindow> foreign = emu::foreign_windows();
  {
    std::lock_guard<std::mutex> lock(table_lock());
    // Own windows are searched first, from the topmost down, so they win over a foreign window
    // that matches equally. Children are not searched.
    for (HWND top : table().z_order) {
      auto w = find_locked(top);
      if (!w) continue;
      // The original pointer decides whether to compare, since a null name was converted to an
      // empty string and would otherwise match just windows with an empty one.
      if (lpClassName && lower(w->window_class->name) != want_class) continue;
      // The stored text is compared directly rather than asked for with WM_GETTEXT, as the lock is
      // held and no procedure may run here.
      if (lpWindowName && lower(w->text) != want_text) continue;
      return top;
    }
  }
  for (const ForeignWindow& f : foreign) {
    if (lpClassName && lower(to_wide(f.class_name.c_str())) != want_class) continue;
    if (lpWindowName && lower(to_wide(f.title.c_str())) != want_text) continue;
    return f.hwnd;
  }
  return nullptr;
}
