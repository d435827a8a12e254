// SetConsoleCtrlHandler (kernel32): Ctrl+C and Ctrl+Break as the console
// delivers them.
//
// On the host the terminal's Ctrl+C is SIGINT and its Ctrl+\ (SIGQUIT) stands
// for Ctrl+Break. As on Windows, the handlers run on a thread of their own,
// the one added last first, until one returns TRUE; when none does, the
// process ends as the system's own handler ends it (here by SIGINT, which
// reads as STATUS_CONTROL_C_EXIT). Until the first handler is added the
// signals keep their default action.
#include <winbase.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "core/machine/debug.h"

namespace {

struct CtrlHandlers {
  // Held while the handlers run, as Windows holds its own: a handler that
  // waits for the thread that removes it must be released before the removal.
  std::recursive_mutex lock;
  std::vector<PHANDLER_ROUTINE> list;
  bool delivering = false;  // the signals go to the handlers
};

CtrlHandlers& ctrl_handlers() {
  static CtrlHandlers* h = new CtrlHandlers;
  return *h;
}

int ctrl_event_pipe[2] = {-1, -1};

void on_ctrl_signal(int sig) {
  const char event = sig == SIGQUIT ? CTRL_BREAK_EVENT : CTRL_C_EVENT;
  int saved = errno;
  ssize_t ignored = write(ctrl_event_pipe[1], &event, 1);
  (void)ignored;
  errno = saved;
}

void end_as_the_console_would() {
  signal(SIGINT, SIG_DFL);
  kill(getpid(), SIGINT);
}

void deliver_ctrl_event(DWORD event) {
  CtrlHandlers& h = ctrl_handlers();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  emu::trace("kernel32", "console control event %lu", (unsigned long)event);
  std::vector<PHANDLER_ROUTINE> chain(h.list.rbegin(), h.list.rend());
  for (PHANDLER_ROUTINE handler : chain) {
    if (handler(event)) return;
  }
  end_as_the_console_would();
}

void dispatch_ctrl_events() {
  for (;;) {
    char event = 0;
    ssize_t n = read(ctrl_event_pipe[0], &event, 1);
    if (n == 1) deliver_ctrl_event(static_cast<DWORD>(event));
    else if (n < 0 && errno != EINTR) return;
  }
}

// Called with the lock held.
bool start_ctrl_delivery(CtrlHandlers& h) {
  if (h.delivering) return true;
  if (pipe2(ctrl_event_pipe, O_CLOEXEC) != 0) return false;
  std::thread(dispatch_ctrl_events).detach();
  struct sigaction action = {};
  action.sa_handler = on_ctrl_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGQUIT, &action, nullptr);
  h.delivering = true;
  return true;
}

}  // namespace

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
  if (!HandlerRoutine) {
    EMU_NOT_IMPLEMENTED("kernel32", "ignoring Ctrl+C (no handler routine)");
    return FALSE;
  }
  CtrlHandlers& h = ctrl_handlers();
  std::lock_guard<std::recursive_mutex> guard(h.lock);
  if (Add) {
    if (!start_ctrl_delivery(h)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    h.list.push_back(HandlerRoutine);
    return TRUE;
  }
  auto found = std::find(h.list.rbegin(), h.list.rend(), HandlerRoutine);
  if (found == h.list.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  h.list.erase(std::next(found).base());
  return TRUE;
}
