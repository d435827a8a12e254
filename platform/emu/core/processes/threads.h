// Threads of this process made by CreateThread, for the other parts of the
// emulation (waits, window message queues).
#pragma once

#include <condition_variable>
#include <memory>
#include <cstdint>
#include <mutex>

#include <winbase.h>

namespace emu {

class LocalThread {
 public:
  LocalThread(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended);
  ~LocalThread();
  LocalThread(const LocalThread&) = delete;
  LocalThread& operator=(const LocalThread&) = delete;

  // Starts the host thread (it waits for ResumeThread when suspended) and
  // returns once its id is known.
  void launch(const std::shared_ptr<LocalThread>& self);
  DWORD id();
  // Whether it has ended, by returning or by TerminateThread; the
  // descriptor turns readable then, for waits (core/objects/waits.h).
  bool ended();
  int ended_fd() const { return ended_fd_; }
  DWORD exit_code();  // STILL_ACTIVE while it runs
  DWORD resume();     // the previous suspend count
  void terminate(DWORD code);
  bool terminated();

 private:
  void run();
  void end_locked(DWORD code);

  std::mutex lock_;
  std::condition_variable changed_;
  LPTHREAD_START_ROUTINE start_;
  LPVOID parameter_;
  DWORD suspend_count_;
  DWORD id_ = 0;
  bool ended_ = false;
  bool terminated_ = false;
  DWORD code_ = STILL_ACTIVE;
  int ended_fd_;
};

// Waits on `cv` until `done()` holds or the machine clock reaches
// `deadline_ms` (0: no deadline); the result is done()'s last answer.
template <class Pred>
bool wait_machine_clock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t deadline_ms,
                        Pred done);

// Whether a thread made by CreateThread still runs on the host (one that
// TerminateThread ended counts until it has stopped at its checkpoint).
bool threads_still_running();

// The emulation's blocking calls pass here on their way back to the caller:
// a thread that TerminateThread has ended must never run product code again,
// so it stays here for good (a host thread cannot be killed safely).
void thread_checkpoint();

}  // namespace emu

#include "core/machine/clock.h"

#include <chrono>

template <class Pred>
bool emu::wait_machine_clock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             std::uint64_t deadline_ms, Pred done) {
  while (!done()) {
    if (!deadline_ms) {
      cv.wait(lock);
      continue;
    }
    std::uint64_t now = clock_ms();
    if (now >= deadline_ms) return done();
    cv.wait_for(lock, std::chrono::duration<double, std::nano>(real_ns_for(deadline_ms - now)));
  }
  return true;
}
