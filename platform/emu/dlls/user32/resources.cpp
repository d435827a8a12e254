// LoadIconW, LoadCursorW, GetSysColorBrush, GetDC, ReleaseDC (user32).
//
// The system's icons, cursors and colour brushes are fixed values; loading
// them from a module's resources is not emulated.
#include "core/machine/debug.h"
#include "dlls/gdi32/gdi_objects.h"
#include "dlls/user32/window_table.h"

namespace {

constexpr WORD first_system_id = 32512;  // IDI_APPLICATION, IDC_ARROW
constexpr WORD last_system_id = 32651;

// Accepts a null instance together with an integer id from 32512 to 32651, and turns the id into a
// handle without loading anything. Ids step the handle by 2 from the base, so equal ids give equal
// handles.
template <class H>
H system_resource(HINSTANCE instance, LPCWSTR name, std::uintptr_t base) {
  if (instance || !IS_INTRESOURCE(name)) {
    EMU_NOT_IMPLEMENTED("user32", "resources of a module");
    return nullptr;
  }
  WORD id = static_cast<WORD>(reinterpret_cast<std::uintptr_t>(name));
  if (id < first_system_id || id > last_system_id) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Id 32513 with base 0x00020003 gives 0x00020005. The last id adds 278, far less than the
  // 0x10000 between the icon and cursor bases, so the two ranges cannot overlap.
  return reinterpret_cast<H>(base + 2u * (id - first_system_id));
}

}  // namespace

extern "C" HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
  return system_resource<HICON>(hInstance, lpIconName, 0x00010003);
}

extern "C" HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName) {
  return system_resource<HCURSOR>(hInstance, lpCursorName, 0x00020003);
}

extern "C" HBRUSH WINAPI GetSysColorBrush(int nIndex) {
  if (nIndex < 0 || nIndex > 30) return nullptr;
  return reinterpret_cast<HBRUSH>(static_cast<std::uintptr_t>(0x00100010 + 2 * nIndex));
}

extern "C" HDC WINAPI GetDC(HWND hWnd) {
  // A null window skips this check and goes on to create_dc as null.
  if (hWnd && !IsWindow(hWnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return emu::gdi::create_dc(hWnd);
}

extern "C" int WINAPI ReleaseDC(HWND hWnd, HDC hDC) {
  (void)hWnd;
  return emu::gdi::delete_dc(hDC) ? 1 : 0;
}
