// InitCommonControlsEx and the progress bar class "msctls_progress32"
// (comctl32). The class exists once the controls are initialised, as with a
// comctl32 that the process has not loaded before. A bar keeps what it was
// told (the marquee and its interval); nothing moves.
#include <commctrl.h>

#include "dlls/user32/window_table.h"

namespace {

LRESULT CALLBACK progress_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == PBM_SETMARQUEE) {
    std::lock_guard<std::mutex> lock(emu::user32::table_lock());
    auto w = emu::user32::find_locked(hwnd);
    if (w && (w->style & PBS_MARQUEE)) {
      w->marquee = wparam != 0;
      w->marquee_interval = static_cast<UINT>(lparam ? lparam : 30);
    }
    return TRUE;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

extern "C" BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
  if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  if (picce->dwICC & ICC_PROGRESS_CLASS) {
    auto c = std::make_shared<emu::user32::WindowClass>();
    c->name = u"msctls_progress32";
    c->style = CS_VREDRAW | CS_HREDRAW;
    c->proc = progress_procedure;
    c->cursor = LoadCursorW(nullptr, IDC_ARROW);
    emu::user32::add_system_class(std::move(c));
  }
  return TRUE;
}
