#include "libtarn/signing/console_interrupts.h"

#include <condition_variable>
#include <mutex>

#include "platform/win32.h"

namespace {

// The console's handlers run on a thread of their own: ours waits there,
// and then passes the event on to the next one (at last the system's, which
// ends the process).
std::mutex deferral_lock;
std::condition_variable deferral_ended;
bool deferring = false;
bool event_waiting = false;

BOOL WINAPI wait_for_deferral_end(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
    std::unique_lock<std::mutex> lock(deferral_lock);
    if (deferring) event_waiting = true;
    deferral_ended.wait(lock, [] { return !deferring; });
  }
  return FALSE;
}

}  // namespace

console_interrupts_deferred::console_interrupts_deferred() {
  {
    std::lock_guard<std::mutex> lock(deferral_lock);
    deferring = true;
    event_waiting = false;
  }
  installed_ = SetConsoleCtrlHandler(wait_for_deferral_end, TRUE) != FALSE;
}

void console_interrupts_deferred::end() {
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard<std::mutex> lock(deferral_lock);
    deferring = false;
  }
  // Released before the removal: the console holds its handlers while one runs.
  deferral_ended.notify_all();
  if (installed_) SetConsoleCtrlHandler(wait_for_deferral_end, FALSE);
}

bool console_interrupts_deferred::interrupted() const {
  std::lock_guard<std::mutex> lock(deferral_lock);
  return event_waiting;
}
