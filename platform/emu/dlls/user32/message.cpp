// Message queues (user32): GetMessageW, PeekMessageW, PostMessageW,
// PostThreadMessageW, SendMessageW, DispatchMessageW, PostQuitMessage, timers, DefWindowProcW.
//
// Each thread has its own queue, made on first use and dropped (with the
// thread's windows) when the thread ends. A message sent to a window of
// another thread waits in that thread's queue until the thread asks for
// messages; the sender meanwhile serves messages sent to itself. Timers run
// on the machine clock and, as on Windows, a timer never has more than one
// WM_TIMER pending: the message is made when the queue is read and the timer
// is due, after posted messages and the quit request.
#include <condition_variable>
#include <deque>
#include <map>

#include "core/machine/clock.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/processes/desktop.h"
#include "core/processes/threads.h"
#include "dlls/user32/window_table.h"

namespace emu::user32 {

namespace {

// Moves messages between threads through one queue per thread, found by thread id in a
// process-wide map. Posting appends to a queue and wakes its owner; reading goes through take(),
// which first runs the calls other threads are waiting on, then hands out one message. A
// cross-thread send places a shared record in the target's queue and sleeps on the sender's own
// queue until serve() fills in the result. Window procedures are called with neither a queue lock
// nor the window table lock held, since they may call straight back into these functions.
struct Queue;

// One cross-thread send, shared by sender and receiver. The result and done fields are guarded by
// the lock of reply_to, the sender's queue, not by that of the queue the record waits in.
struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
  LRESULT result = 0;
  bool done = false;
  std::shared_ptr<Queue> reply_to;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  TIMERPROC proc;
  std::uint64_t due;  // machine clock
};

// The lock guards every other field, and a change that could end a wait is followed by a notify on
// the condition variable. Quit is a flag and not a queued message, which lets posted messages go
// first.
struct Queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quit_code = 0;
};

struct Queues {
  std::mutex lock;
  std::map<DWORD, std::shared_ptr<Queue>> by_thread;
};

Queues& queues() {
  // Never freed, so a thread that ends during process shutdown still finds the map and its lock.
  static Queues* q = new Queues;
  return *q;
}

// Returns null instead of making a queue, which is how PostThreadMessageW tells that a thread has
// none. The shared pointer keeps the queue alive for the caller even if its thread ends meanwhile.
std::shared_ptr<Queue> existing_queue(DWORD thread_id) {
  std::lock_guard<std::mutex> lock(queues().lock);
  auto it = queues().by_thread.find(thread_id);
  return it == queues().by_thread.end() ? nullptr : it->second;
}

// Drops the queue and windows of a thread when it ends (thread ids are reused).
struct ThreadExit {
  // Stays 0 until my_queue() runs on the thread, and the destructor then has nothing to drop.
  DWORD id = 0;
  ~ThreadExit() {
    if (!id) return;
    drop_thread_windows(id);
    std::lock_guard<std::mutex> lock(queues().lock);
    queues().by_thread.erase(id);
  }
};
thread_local ThreadExit thread_exit;

std::shared_ptr<Queue> queue_of(DWORD thread_id) {
  std::lock_guard<std::mutex> lock(queues().lock);
  auto& q = queues().by_thread[thread_id];
  if (!q) q = std::make_shared<Queue>();
  return q;
}

std::shared_ptr<Queue> my_queue() {
  DWORD me = GetCurrentThreadId();
  // Arms the cleanup at thread end; a queue made by another thread through queue_of() is covered
  // once its owner gets here.
  if (!thread_exit.id) thread_exit.id = me;
  return queue_of(me);
}

void serve(const std::shared_ptr<SentMessage>& s) {
  // A window destroyed while the message waited answers 0, so the sender is still released.
  LRESULT result = find(s->hwnd) ? call_procedure(s->hwnd, s->msg, s->wparam, s->lparam) : 0;
  {
    // Setting done under the sender's lock closes the gap between its test of done and its wait;
    // otherwise the wake-up could be lost.
    std::lock_guard<std::mutex> lock(s->reply_to->lock);
    s->result = result;
    s->done = true;
  }
  s->reply_to->changed.notify_all();
}

MSG make_msg(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return MSG{hwnd, message, wparam, lparam, static_cast<DWORD>(clock_ms()), POINT{0, 0}};
}

void post(Queue& q, const MSG& msg) {
  {
    std::lock_guard<std::mutex> lock(q.lock);
    q.posted.push_back(msg);
  }
  q.changed.notify_all();
}

// One message for the caller if there is one: sent messages are served on
// the way; false when the queue has nothing to give now. `next_due` gets the
// machine time of the earliest timer (0: none).
bool take(Queue& q, MSG* out, bool remove, std::uint64_t* next_due) {
  for (;;) {
    std::unique_lock<std::mutex> lock(q.lock);
    if (!q.sent.empty()) {
      auto s = q.sent.front();
      q.sent.pop_front();
      // Released before the procedure runs, because that procedure may post, set timers or send.
      // The loop then starts over, since any of the lists may have changed.
      lock.unlock();
      serve(s);
      continue;
    }
    if (!q.posted.empty()) {
      *out = q.posted.front();
      if (remove) q.posted.pop_front();
      return true;
    }
    if (q.quit) {
      *out = make_msg(nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0);
      if (remove) q.quit = false;
      return true;
    }
    std::uint64_t now = clock_ms();
    Timer* due = nullptr;
    *next_due = 0;
    for (Timer& t : q.timers) {
      // The timer longest overdue wins, and a tie goes to the one earlier in the list.
      if (t.due <= now && (!due || t.due < due->due)) due = &t;
      if (!*next_due || t.due < *next_due) *next_due = t.due;
    }
    if (due) {
      *out = make_msg(due->hwnd, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc));
      // Counts from now and not from the missed due time, so late periods collapse into one
      // message. A 100 ms timer due at 1000 and read at 1350 fires once and is next due at 1450. A
      // peek without removal leaves it due.
      if (remove) due->due = now + due->period;
      return true;
    }
    return false;
  }
}

constexpr UINT user_timer_minimum = 10;

}  // namespace

void ensure_thread_queue() { my_queue(); }

void drop_window_timers(HWND hwnd, DWORD thread_id) {
  auto q = existing_queue(thread_id);
  if (!q) return;
  std::lock_guard<std::mutex> lock(q->lock);
  std::erase_if(q->timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

// Copies the procedure out under the table lock and calls it after release: DefWindowProcW takes
// the same non-recursive lock for text messages and would deadlock. A window not in the table
// falls through to DefWindowProcW.
LRESULT call_procedure(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(table_lock());
    auto w = find_locked(hwnd);
    if (w) proc = w->window_class->proc;
  }
  LRESULT result = proc ? proc(hwnd, msg, wparam, lparam) : DefWindowProcW(hwnd, msg, wparam, lparam);
  thread_checkpoint();
  return result;
}

}  // namespace emu::user32

using namespace emu::user32;

extern "C" BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  if (hWnd || wMsgFilterMin || wMsgFilterMax || (wRemoveMsg & ~static_cast<UINT>(PM_REMOVE))) {
    EMU_NOT_IMPLEMENTED("user32", "message filters");
    return FALSE;
  }
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::uint64_t next_due;
  // Even when this returns FALSE, calls sent from other threads have been served on the way.
  return take(*my_queue(), lpMsg, (wRemoveMsg & PM_REMOVE) != 0, &next_due);
}

// TRUE for a message, FALSE for WM_QUIT, -1 on failure.
extern "C" BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (hWnd || wMsgFilterMin || wMsgFilterMax) {
    EMU_NOT_IMPLEMENTED("user32", "message filters");
    return -1;
  }
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (emu::faulted<"GetMessageW">()) return -1;
  std::shared_ptr<Queue> q = my_queue();
  for (;;) {
    std::uint64_t next_due = 0;
    if (take(*q, lpMsg, true, &next_due)) break;
    std::unique_lock<std::mutex> lock(q->lock);
    // The condition is tested again under the lock, so a message that arrived after take()
    // returned is not slept through. A next_due of 0 means no timer limits the wait.
    emu::wait_machine_clock(q->changed, lock, next_due, [&] {
      return !q->sent.empty() || !q->posted.empty() || q->quit || (next_due && emu::clock_ms() >= next_due);
    });
  }
  emu::thread_checkpoint();
  return lpMsg->message != WM_QUIT;
}

extern "C" BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
  (void)lpMsg;  // no keyboard: nothing to translate
  return FALSE;
}

extern "C" LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
  if (!lpMsg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A timer with a callback bypasses the window procedure, and its window is not looked up first.
  if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
    reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, lpMsg->time);
    return 0;
  }
  if (!lpMsg->hwnd) return 0;
  auto w = find(lpMsg->hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_MESSAGE_SYNC_ONLY);
    return 0;
  }
  return call_procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

extern "C" BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  DWORD thread_id;
  if (!hWnd) {
    thread_id = GetCurrentThreadId();
  } else if (auto w = find(hWnd)) {
    thread_id = w->thread_id;
  } else if (IsWindow(hWnd)) {
    EMU_NOT_IMPLEMENTED("user32", "posting to another process's window");
    return FALSE;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = thread_id == GetCurrentThreadId() ? my_queue() : existing_queue(thread_id);
  // The window's thread may have no queue yet; one is made here so the message waits for it.
  if (!q) q = queue_of(thread_id);
  post(*q, make_msg(hWnd, Msg, wParam, lParam));
  return TRUE;
}

// As on Windows, only a thread that has a queue (it has called user32 for
// messages or windows) can be posted to; the message has no window.
extern "C" BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // Only the calling thread gets a queue made on demand.
  auto q = idThread == GetCurrentThreadId() ? my_queue() : existing_queue(idThread);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  post(*q, make_msg(nullptr, Msg, wParam, lParam));
  return TRUE;
}

extern "C" LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  auto w = find(hWnd);
  if (!w) {
    emu::ForeignWindow foreign;
    if (!emu::find_foreign_window(hWnd, &foreign)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // Another process's window answers what the product asks of it.
    std::u16string text = to_wide(foreign.title.c_str());
    if (Msg == WM_GETTEXTLENGTH) return static_cast<LRESULT>(text.size());
    if (Msg == WM_GETTEXT) return GetWindowTextW(hWnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    emu::fixme("user32", "SendMessageW(0x%x) to another process's window: not emulated", Msg);
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  // Within one thread a send is a plain call, so it overtakes everything queued.
  if (w->thread_id == GetCurrentThreadId()) return call_procedure(hWnd, Msg, wParam, lParam);
  auto me = my_queue();
  auto s = std::make_shared<SentMessage>(SentMessage{hWnd, Msg, wParam, lParam, 0, false, me});
  auto target = queue_of(w->thread_id);
  {
    std::lock_guard<std::mutex> lock(target->lock);
    target->sent.push_back(s);
  }
  target->changed.notify_all();
  // Serving incoming sends while waiting lets two threads send to each other without deadlock.
  // Posted messages stay queued. The wait needs no condition of its own, because each wake-up
  // returns to the tests at the top.
  for (;;) {
    std::unique_lock<std::mutex> lock(me->lock);
    if (s->done) break;
    if (!me->sent.empty()) {
      auto incoming = me->sent.front();
      me->sent.pop_front();
      lock.unlock();
      serve(incoming);
      continue;
    }
    me->changed.wait(lock);
  }
  emu::thread_checkpoint();
  return s->result;
}

extern "C" void WINAPI PostQuitMessage(int nExitCode) {
  auto q = my_queue();
  {
    std::lock_guard<std::mutex> lock(q->lock);
    q->quit = true;
    q->quit_code = nExitCode;
  }
  q->changed.notify_all();
}

extern "C" UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  if (!hWnd) {
    EMU_NOT_IMPLEMENTED("user32", "thread timers");
    return 0;
  }
  auto w = find(hWnd);
  if (!w || w->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  // Shorter periods are raised: 5 becomes 10, and 0 does too.
  UINT period = uElapse < user_timer_minimum ? user_timer_minimum : uElapse;
  auto q = my_queue();
  {
    std::lock_guard<std::mutex> lock(q->lock);
    // Setting the same window and id again replaces the timer and restarts its full period.
    std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == nIDEvent; });
    q->timers.push_back(Timer{hWnd, nIDEvent, period, lpTimerFunc, emu::clock_ms() + period});
  }
  q->changed.notify_all();
  return nIDEvent ? nIDEvent : 1;
}

extern "C" BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto w = find(hWnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto q = existing_queue(w->thread_id);
  if (!q) return FALSE;
  std::lock_guard<std::mutex> lock(q->lock);
  // No queued WM_TIMER needs removing, since take() makes those only on reading. FALSE means no
  // timer matched.
  return std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; }) != 0;
}

namespace {

// Hit-testing of the default procedure: the sizing frame, the caption, the
// client area. Corners are where two frame edges meet.
LRESULT hit_test(HWND hwnd, LPARAM lparam) {
  // The halves are signed, as screen coordinates may be negative: 0xFFF6 is -10, not 65526.
  const LONG x = static_cast<short>(LOWORD(lparam)), y = static_cast<short>(HIWORD(lparam));
  RECT r;
  if (!GetWindowRect(hwnd, &r)) return HTNOWHERE;
  if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return HTNOWHERE;
  DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  if (style & WS_CHILD) return HTCLIENT;
  RECT insets = emu::non_client_insets(style, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
  if (style & WS_THICKFRAME) {
    const bool left = x < r.left + insets.left, right = x >= r.right - insets.right;
    // The top inset includes the caption, so the left inset serves as the frame's thickness. With
    // insets of 8 left and 31 top, rows 0 to 7 are frame, 8 to 30 caption, and the client area
    // starts at 31.
    const bool top = y < r.top + insets.left, bottom = y >= r.bottom - insets.bottom;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  } else if (x < r.left + insets.left || x >= r.right - insets.right || y < r.top + insets.left ||
             y >= r.bottom - insets.bottom) {
    return HTBORDER;
  }
  if (y < r.top + insets.top) return HTCAPTION;
  return HTCLIENT;
}

// The caller must hold table_lock() and keep holding it while using the pointer, which leads into
// the window's own record.
std::u16string* text_of_locked(HWND hwnd) {
  auto w = find_locked(hwnd);
  return w ? &w->text : nullptr;
}

}  // namespace

extern "C" LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      // Stores the title through the WM_SETTEXT case, which takes the table lock itself, so none
      // may be held here.
      if (cs && cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) DefWindowProcW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(cs->lpszName));
      return TRUE;
    }
    case WM_SETTEXT: {
      auto* text = reinterpret_cast<const WCHAR*>(lParam);
      std::lock_guard<std::mutex> lock(table_lock());
      std::u16string* stored = text_of_locked(hWnd);
      if (!stored) return FALSE;
      stored->assign(text ? text : u"", text ? emu::wide_length(text) : 0);
      return TRUE;
    }
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<WCHAR*>(lParam);
      if (!buffer || !wParam) return 0;
      std::lock_guard<std::mutex> lock(table_lock());
      std::u16string* stored = text_of_locked(hWnd);
      // wParam counts the terminator: with 4, the text "Static" is cut to "Sta" and 3 is returned.
      std::size_t n = stored ? std::min(stored->size(), static_cast<std::size_t>(wParam - 1)) : 0;
      if (n) std::copy(stored->begin(), stored->begin() + static_cast<std::ptrdiff_t>(n), buffer);
      buffer[n] = u'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard<std::mutex> lock(table_lock());
      std::u16string* stored = text_of_locked(hWnd);
      return stored ? static_cast<LRESULT>(stored->size()) : 0;
    }
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits are masked off before comparing, so 0xF063 still counts as SC_CLOSE
      // (0xF060). Sending WM_CLOSE lets the window's own procedure decide whether to close.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(hWnd, WM_CLOSE, 0, 0);
      return 0;  // moving and sizing by the keyboard or mouse are not emulated: nothing moves
    case WM_NCHITTEST:
      return hit_test(hWnd, lParam);
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    default:
      return 0;
  }
}
