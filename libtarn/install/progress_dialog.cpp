// The progress dialog. The caller's thread owns the window and runs the
// message loop and every step of the window procedure; the worker thread only
// runs the installation function and posts its result back to that thread.
#include "libtarn/install/progress_dialog.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"

namespace {

// gdi32's functions, bound by name: a missing one only switches its feature off.
typedef HFONT(WINAPI* CreateFontA_fn)(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                     DWORD, LPCSTR);
typedef int(WINAPI* SetBkMode_fn)(HDC, int);
typedef HGDIOBJ(WINAPI* GetStockObject_fn)(int);
typedef BOOL(WINAPI* DeleteObject_fn)(HGDIOBJ);
typedef HRGN(WINAPI* CreateRectRgn_fn)(int, int, int, int);

const HWND invalid_window = reinterpret_cast<HWND>(INVALID_HANDLE_VALUE);

// The dialog's start, posted to its window; posted to its thread with the
// run instead when the window goes (with its owner) before it starts, so
// that the installation still runs.
constexpr UINT msg_start = WM_APP;
// The worker's result and its dialog's run, posted to the dialog's thread
// rather than to the window: the window goes first when its owner is
// destroyed, and the result must still end the loop.
constexpr UINT msg_done = WM_APP + 1;
// Posted to the dialog's thread at its end: it wakes the loop, which may be
// waiting for messages while it serves one sent from another thread.
constexpr UINT msg_ended = WM_APP + 2;
constexpr UINT_PTR timer_id = 1;
constexpr UINT timer_period_ms = 1000;
constexpr unsigned ticks_per_message = 15;
constexpr unsigned timeout_ticks = 300;
// How long an installation that was asked to end may take to do so: twice
// the longest wait on its way out (a terminated installer is given 5 s to be
// gone), so that only a worker that does not honour the request is killed.
constexpr unsigned cancel_grace_ticks = 10;

const char* const progress_messages[] = {
    "Installation can take some time...",
    "The installation process can take up to 5 minutes...",
    "You may also be asked to reboot for KMDF upgrades.",
    "If so, please watch for additional popup windows.",
    "The reason driver installation may take time...",
    "...is because a System Restore point is created.",
    "Microsoft offers no means of checking progress...",
    "...so we can't say how long it'll take...",
    "Please continue to be patient...",
    "There's a 5 minute timeout eventually...",
    "...so if there's a problem, the process will abort.",
    "I've really seen an installation take 5 minutes...",
    "...on a Vista 64 machine with a very large disk.",
    "So how was your day...",
    "...before it got ruined by this endless installation?",
    "Seriously, what is taking this process so long?!",
    "Aborting in 45 seconds...",
    "Aborting in 30 seconds...",
    "Aborting in 15 seconds...",
};
constexpr unsigned message_count = sizeof(progress_messages) / sizeof(progress_messages[0]);

// The dialog's state: one dialog per process at a time.
struct dialog_state {
  std::atomic<HWND> dialog_window{invalid_window};
  HWND progress_bar = nullptr;
  HWND progress_text = nullptr;
  HWND parent_window = nullptr;
  DWORD dialog_thread = 0;
  // Counts the dialogs, so that a result posted for an earlier one is known.
  unsigned run = 0;
  // The worker's handle stays with the caller's thread, which closes it; the
  // worker only clears worker_running, before it posts its result.
  HANDLE worker_thread = INVALID_HANDLE_VALUE;
  std::atomic<bool> worker_running{false};
  std::atomic<bool> dialog_guard{false};
  unsigned tick_count = 0;
  unsigned message_index = 0;
  progress_install_fn install_fn = nullptr;
  void* install_ctx = nullptr;
  CreateFontA_fn create_font = nullptr;
  SetBkMode_fn set_bk_mode = nullptr;
  GetStockObject_fn get_stock_object = nullptr;
  DeleteObject_fn delete_object = nullptr;
  CreateRectRgn_fn create_rect_rgn = nullptr;
  HINSTANCE instance = nullptr;
  HFONT font = nullptr;
  // Set at the time-out; the worker is killed only if it has not ended
  // cancel_grace_ticks ticks later.
  std::atomic<HANDLE> cancel_event{nullptr};
  bool giving_up = false;
  unsigned grace_ticks = 0;
  // The dialog's own end, which alone ends its message loop, and its result.
  bool ended = false;
  bool end_posted = false;
  int result = 0;
};

dialog_state state;

const WCHAR* const class_name = WIDE("tarn_progress_class");

// Takes the dialog out of sight at once, with an empty window region. Taking
// a window down can wait on the window system (Wine's X11 driver waits up to
// two seconds for a window manager to answer, and a display without one
// never does), and a dialog still shown meanwhile would stand frozen.
void put_out_of_sight(HWND dialog) {
  if (!state.create_rect_rgn) return;
  HRGN nothing = state.create_rect_rgn(0, 0, 0, 0);
  // Once set, the region is the window's: only a refused one is ours to free.
  if (nothing && !SetWindowRgn(dialog, nothing, TRUE) && state.delete_object) state.delete_object(nothing);
}

// Ends the loop with `code`: the dialog out of sight, the parent enabled
// again, the window taken down.
void end_dialog(int code) {
  HWND dialog = state.dialog_window.load();
  // A dialog destroyed with its owner has nothing left to take down.
  const bool up = dialog != invalid_window;
  if (up) put_out_of_sight(dialog);
  EnableWindow(state.parent_window, TRUE);
  state.ended = true;
  state.result = code;
  state.end_posted = PostMessageW(nullptr, msg_ended, 0, 0) != FALSE;
  if (up) DestroyWindow(dialog);
}

void init_children(HWND dialog) {
  const char* const function = "init_children";
  state.progress_bar = CreateWindowExA(WS_EX_NOPARENTNOTIFY, PROGRESS_CLASSA, nullptr,
                                       WS_CHILD | WS_VISIBLE | PBS_MARQUEE, 10, 35, 250, 12, dialog, nullptr,
                                       state.instance, nullptr);
  if (!state.progress_bar) tarn_log(LOG_ERROR, function, "Unable to create progress bar: %s", windows_error_text(0));
  else PostMessageW(state.progress_bar, PBM_SETMARQUEE, TRUE, 0);

  state.progress_text = CreateWindowExA(WS_EX_TRANSPARENT | WS_EX_NOPARENTNOTIFY, "Static", "Installing Driver...",
                                        WS_CHILD | WS_VISIBLE | WS_GROUP, 12, 12, 250, 16, dialog, nullptr,
                                        state.instance, nullptr);
  if (!state.progress_text) {
    tarn_log(LOG_ERROR, function, "Unable to create progress text: %s", windows_error_text(0));
    return;
  }
  if (state.create_font) {
    state.font = state.create_font(-11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "MS Shell Dlg 2");
    SendMessageW(state.progress_text, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), TRUE);
  }
}

// Centres the dialog on its parent's client area, 35 pixels higher.
void center_dialog(HWND dialog) {
  HWND parent = GetParent(dialog);
  if (!parent) return;
  RECT window, client;
  if (!GetWindowRect(dialog, &window) || !GetClientRect(parent, &client)) return;
  const int width = window.right - window.left, height = window.bottom - window.top;
  POINT centre{(client.right - client.left) / 2, (client.bottom - client.top) / 2};
  MapWindowPoints(parent, nullptr, &centre, 1);
  MoveWindow(dialog, centre.x - width / 2, centre.y - 35 - height / 2, width, height, FALSE);
}

DWORD WINAPI progress_thread(LPVOID run) {
  int result = state.install_fn(state.install_ctx);
  state.worker_running = false;
  PostThreadMessageW(state.dialog_thread, msg_done, static_cast<WPARAM>(static_cast<INT_PTR>(result)),
                     reinterpret_cast<LPARAM>(run));
  return 0;
}

void start_worker() {
  const char* const function = "progress_callback";
  if (state.worker_running) {
    // A second start can only come from outside: the running installation is
    // not abandoned for it.
    tarn_log(LOG_ERROR, function, "program assertion failed - another operation is in progress");
    return;
  }
  // Counted as running before it can run, so that a worker that ends at
  // once is never left counted.
  HANDLE thread = CreateThread(nullptr, 0, progress_thread, reinterpret_cast<LPVOID>(static_cast<UINT_PTR>(state.run)),
                               CREATE_SUSPENDED, nullptr);
  if (!thread) {
    tarn_log(LOG_ERROR, function, "unable to create progress_thread");
    end_dialog(TARN_ERR_RESOURCE);
    return;
  }
  state.worker_thread = thread;
  state.worker_running = true;
  ResumeThread(thread);
}

// Whether the run's worker was started, or the run ended without one.
bool started() { return state.ended || state.worker_thread != INVALID_HANDLE_VALUE; }

// The start posted to the thread for a window gone before it started: only
// the run's own, and only once.
void take_start(LPARAM run) {
  if (!started() && static_cast<unsigned>(run) == state.run) start_worker();
}

// The worker clears its mark before it posts: a result while it still runs
// did not come from it. Nor did one for an earlier dialog (its worker was
// killed as it posted), or one after the end.
void take_worker_result(const MSG& msg) {
  if (state.worker_running || state.ended || static_cast<unsigned>(msg.lParam) != state.run) return;
  end_dialog(state.giving_up ? TARN_ERR_TIMEOUT : static_cast<int>(static_cast<INT_PTR>(msg.wParam)));
}

void kill_worker() {
  const char* const function = "progress_callback";
  tarn_log(LOG_ERROR, function, "progress timeout expired - KILLING THREAD!");
  TerminateThread(state.worker_thread, static_cast<DWORD>(-1));
  state.worker_running = false;
  end_dialog(TARN_ERR_TIMEOUT);
}

// One timer tick; false once the dialog has ended on the time-out.
bool timer_step() {
  const char* const function = "progress_callback";
  if (state.giving_up) {
    // A worker that has ended has its result on the way.
    if (!state.worker_running || ++state.grace_ticks < cancel_grace_ticks) return true;
    kill_worker();
    return false;
  }
  if (find_security_window()) return true;
  ++state.tick_count;
  if (state.message_index < message_count && state.tick_count > ticks_per_message * (state.message_index + 1)) {
    HWND text = state.progress_text;
    SetWindowTextA(text, progress_messages[state.message_index]);
    // Hidden and shown again, so that the transparent control is repainted cleanly.
    ShowWindow(text, SW_HIDE);
    UpdateWindow(text);
    ShowWindow(text, SW_SHOW);
    UpdateWindow(text);
    ++state.message_index;
  } else if (state.tick_count > timeout_ticks && state.worker_running) {
    // A killed worker would leave the elevated installer running and the
    // pipe open: the installation is asked to end first.
    HANDLE cancel = state.cancel_event;
    if (!cancel || !SetEvent(cancel)) {
      kill_worker();
      return false;
    }
    tarn_log(LOG_ERROR, function, "progress timeout expired - cancelling the installation");
    state.giving_up = true;
    state.grace_ticks = 0;
  }
  return true;
}

LRESULT hit_test(HWND hwnd, LPARAM lparam) {
  switch (DefWindowProcW(hwnd, WM_NCHITTEST, 0, lparam)) {
    case HTLEFT:
    case HTRIGHT:
    case HTTOP:
    case HTBOTTOM:
    case HTGROWBOX:
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT:
      return HTCLIENT;
    default:
      return HTNOWHERE;  // the caption too: the dialog cannot be moved
  }
}

// Releases the dialog's process-wide state when the runner returns.
struct dialog_run {
  ~dialog_run() {
    file_handle(std::exchange(state.worker_thread, INVALID_HANDLE_VALUE)).reset();
    if (state.font && state.delete_object) state.delete_object(state.font);
    state.font = nullptr;
    kernel_handle(state.cancel_event.exchange(nullptr)).reset();
    state.giving_up = false;
    state.ended = state.end_posted = false;
    state.progress_bar = state.progress_text = nullptr;
    state.create_font = nullptr;
    state.create_rect_rgn = nullptr;
    state.set_bk_mode = nullptr;
    state.get_stock_object = nullptr;
    state.delete_object = nullptr;
    state.dialog_guard = false;
  }
};

struct find_context {
  HWND found;
};

BOOL CALLBACK check_security_window(HWND hwnd, LPARAM lparam) {
  if (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & WS_POPUPWINDOW) {
    char title[256];
    GetWindowTextA(hwnd, title, sizeof(title));
    if (std::strcmp(title, "Windows Security") == 0) reinterpret_cast<find_context*>(lparam)->found = hwnd;
  }
  return TRUE;
}

}  // namespace

HANDLE progress_cancel_event() { return state.cancel_event; }

HWND find_security_window() {
  find_context context{nullptr};
  EnumChildWindows(GetDesktopWindow(), check_security_window, reinterpret_cast<LPARAM>(&context));
  return context.found;
}

LRESULT CALLBACK progress_callback(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      state.tick_count = 0;
      state.message_index = 0;
      state.giving_up = false;
      state.dialog_window = hwnd;
      EnableWindow(state.parent_window, FALSE);
      init_children(hwnd);
      center_dialog(hwnd);
      SetTimer(hwnd, timer_id, timer_period_ms, nullptr);
      PostMessageW(hwnd, msg_start, 0, 0);
      return 1;
    case WM_DESTROY:
      state.dialog_window = invalid_window;
      if (!started()) PostMessageW(nullptr, msg_start, 0, static_cast<LPARAM>(state.run));
      return 0;
    case WM_CLOSE:
      return 1;  // the user cannot close the dialog
    case WM_NCHITTEST:
      return hit_test(hwnd, lparam);
    case WM_TIMER:
      return timer_step() ? 1 : 0;
    case WM_CTLCOLORSTATIC:
      if (!state.set_bk_mode || !state.get_stock_object) return 0;
      state.set_bk_mode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
      return reinterpret_cast<LRESULT>(state.get_stock_object(NULL_BRUSH));
    case msg_start:
      start_worker();
      return 1;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

namespace {

// Takes the process's one dialog for this run: gdi32's functions, the
// parent, the installation and the event that asks it to end.
void begin_run(const dll_library& gdi32, HWND parent_window, HINSTANCE instance, progress_install_fn install_fn,
               void* install_ctx) {
  state.create_font = DLL_FIND_FN(gdi32, CreateFontA);
  state.get_stock_object = DLL_FIND_FN(gdi32, GetStockObject);
  state.set_bk_mode = DLL_FIND_FN(gdi32, SetBkMode);
  state.delete_object = DLL_FIND_FN(gdi32, DeleteObject);
  state.create_rect_rgn = DLL_FIND_FN(gdi32, CreateRectRgn);
  state.instance = instance;
  state.parent_window = parent_window;
  state.dialog_thread = GetCurrentThreadId();
  ++state.run;
  state.install_fn = install_fn;
  state.install_ctx = install_ctx;
  // Without the event a give-up can only kill the worker.
  state.cancel_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

// The dialog's window class for `instance`, registered by the first dialog;
// false (logged) when it cannot be.
bool register_dialog_class(HINSTANCE instance) {
  const char* const function = "run_with_progress_bar";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  if (GetClassInfoExW(instance, class_name, &wc)) return true;
  wc = WNDCLASSEXW{};
  wc.cbSize = sizeof(wc);
  wc.style = CS_SAVEBITS | CS_DBLCLKS;
  wc.lpfnWndProc = progress_callback;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hIconSm = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = class_name;
  if (!RegisterClassExW(&wc)) {
    tarn_log(LOG_ERROR, function, "can't register class %s", windows_error_text(0));
    return false;
  }
  return true;
}

// The dialog, shown; false (logged) when it cannot be made.
bool show_dialog(HWND parent_window, HINSTANCE instance) {
  const char* const function = "run_with_progress_bar";
  HWND dialog = CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_WINDOWEDGE, class_name, WIDE("Installing Driver..."),
                                WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_THICKFRAME,
                                100, 100, 287, 102, parent_window, nullptr, instance, nullptr);
  if (!dialog) {
    tarn_log(LOG_ERROR, function, "Unable to create progress dialog: %s", windows_error_text(0));
    return false;
  }
  ShowWindow(dialog, SW_SHOWNORMAL);
  UpdateWindow(dialog);
  return true;
}

// A quit request that reached the dialog's loop, handed on after it.
struct quit_request {
  bool requested = false;
  int code = 0;
};

// Serves the thread's messages until the dialog's own end, which alone ends
// the loop. A quit request of the application's (PostQuitMessage in a
// window of this thread) would otherwise return while the worker installs
// on, with the parent disabled and the caller's record in the worker's
// hands; it is kept for the caller to hand on.
quit_request serve_messages_until_the_end() {
  const char* const function = "run_with_progress_bar";
  quit_request quit;
  MSG msg{};
  for (;;) {
    if (state.ended && !state.end_posted) break;
    BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) {
      tarn_log(LOG_ERROR, function, "GetMessage error");
      continue;
    }
    if (got == 0) {
      quit.requested = true;
      quit.code = static_cast<int>(msg.wParam);
      continue;
    }
    if (state.ended && !msg.hwnd && msg.message == msg_ended) break;
    if (!msg.hwnd && msg.message == msg_start) {
      take_start(msg.lParam);
      continue;
    }
    if (!msg.hwnd && msg.message == msg_done) {
      take_worker_result(msg);
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return quit;
}

}  // namespace

int run_with_progress_bar(HWND parent_window, progress_install_fn install_fn, void* install_ctx) {
  const char* const function = "run_with_progress_bar";
  dll_library gdi32("Gdi32");
  if (!install_fn || !parent_window) return TARN_ERR_INVALID_PARAM;
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(parent_window, GWLP_HINSTANCE));

  // A value that is no window would have the class registered for no
  // instance; it fails as the window's creation would.
  if (!IsWindow(parent_window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    tarn_log(LOG_ERROR, function, "Unable to create progress dialog: %s", windows_error_text(0));
    return TARN_ERR_RESOURCE;
  }

  if (state.dialog_guard.exchange(true)) {
    tarn_log(LOG_ERROR, function, "could not obtain progress dialog mutex - is another dialog active?");
    return TARN_ERR_BUSY;
  }
  dialog_run run;
  begin_run(gdi32, parent_window, instance, install_fn, install_ctx);

  // The bar's class exists once the common controls are initialised.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  if (!register_dialog_class(instance) || !show_dialog(parent_window, instance)) return TARN_ERR_RESOURCE;

  const quit_request quit = serve_messages_until_the_end();
  // A worker that posted its result is on its way out, a killed one is being
  // ended: either way it is gone before the caller's record goes.
  if (state.worker_thread != INVALID_HANDLE_VALUE) WaitForSingleObject(state.worker_thread, INFINITE);
  if (quit.requested) PostQuitMessage(quit.code);
  return state.result;
}
