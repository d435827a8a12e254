// RegisterClassExW, GetClassInfoExW (user32), and the system's "Static"
// class. A class belongs to the instance it was registered for (no instance
// stands for the program's own); system classes serve every instance, and
// they are all that GetClassInfoExW finds for no instance.
#include "core/machine/debug.h"
#include "core/machine/text.h"
#include "dlls/user32/window_table.h"

namespace emu::user32 {
namespace {

// Keeps window classes in a table shared with the rest of user32 and guarded by table_lock(). Both
// entry points first make sure the built-in class exists, then search by name and instance under
// the lock. The built-in class's procedure stores only a font and leaves other messages to
// DefWindowProcW.
LRESULT CALLBACK static_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_SETFONT: {
      std::lock_guard<std::mutex> lock(table_lock());
      if (auto w = find_locked(hwnd)) w->font = reinterpret_cast<HFONT>(wparam);
      return 0;
    }
    case WM_GETFONT: {
      std::lock_guard<std::mutex> lock(table_lock());
      auto w = find_locked(hwnd);
      return w ? reinterpret_cast<LRESULT>(w->font) : 0;
    }
    default:
      return DefWindowProcW(hwnd, msg, wparam, lparam);
  }
}

struct StaticClass {
  StaticClass() {
    auto c = std::make_shared<WindowClass>();
    c->name = u"Static";
    c->proc = static_procedure;
    c->cursor = LoadCursorW(nullptr, IDC_ARROW);
    add_system_class(std::move(c));
  }
};

}  // namespace

// The function-local static runs the constructor once, even when several threads arrive together,
// so calling this repeatedly costs nothing.
void register_system_classes() { static StaticClass registered; }

}  // namespace emu::user32

using namespace emu::user32;

extern "C" ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* lpwcx) {
  register_system_classes();
  if (!lpwcx || lpwcx->cbSize != sizeof(WNDCLASSEXW) || !lpwcx->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (IS_INTRESOURCE(lpwcx->lpszClassName)) {
    EMU_NOT_IMPLEMENTED("user32", "class atoms");
    return 0;
  }
  if (lpwcx->cbClsExtra || lpwcx->cbWndExtra) {
    EMU_NOT_IMPLEMENTED("user32", "extra class or window bytes");
    return 0;
  }
  auto c = std::make_shared<WindowClass>();
  c->name.assign(lpwcx->lpszClassName, emu::wide_length(lpwcx->lpszClassName));
  c->style = lpwcx->style;
  c->proc = lpwcx->lpfnWndProc;
  c->instance = lpwcx->hInstance ? lpwcx->hInstance : program_instance();
  c->icon = lpwcx->hIcon;
  c->small_icon = lpwcx->hIconSm;
  c->cursor = lpwcx->hCursor;
  c->background = lpwcx->hbrBackground;
  // Held from the search to the insertion, so two threads cannot both register the same name; it
  // also guards the atom counter.
  std::lock_guard<std::mutex> lock(table_lock());
  auto existing = find_class_locked(c->name, c->instance);
  // A system class of the same name does not block registration, so a program may have its own
  // "Static".
  if (existing && !existing->system) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  classes_locked().push_back(c);
  static ATOM next_atom = 0xC100;
  return next_atom++;
}

extern "C" BOOL WINAPI GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx) {
  register_system_classes();
  if (!lpszClass || !lpwcx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (IS_INTRESOURCE(lpszClass)) {
    EMU_NOT_IMPLEMENTED("user32", "class atoms");
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(table_lock());
  auto c = find_class_locked(std::u16string(lpszClass, emu::wide_length(lpszClass)), hInstance);
  // Without an instance, a class found under the program's own instance still counts as missing.
  if (!c || (!hInstance && !c->system)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // The caller's cbSize survives the overwrite. The name returned is the caller's own pointer, not
  // the stored string, and the extra byte counts are 0 because registration refuses others.
  UINT size = lpwcx->cbSize;
  *lpwcx = WNDCLASSEXW{size, c->style, c->proc, 0, 0, c->system ? nullptr : c->instance, c->icon, c->cursor,
                       c->background, nullptr, lpszClass, c->small_icon};
  return TRUE;
}
