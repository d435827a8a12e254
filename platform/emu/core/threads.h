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
  LocalThread(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
      : start_(start), parameter_(parameter), suspend_count_(suspended ? 1 : 0) {}

  // Starts the host thread (it waits for ResumeThread when suspended) and
  // returns once its id is known.
  void launch(const std::shared_ptr<LocalThread>& self);
  DWORD id();
  // Waits up to `machine_ms` of the machine clock (INFINITE: no limit); true
  // once the thread has ended, by returning or by TerminateThread.
  bool wait(DWORD machine_ms);
  DWORD exit_code();  // STILL_ACTIVE while it runs
  DWORD resume();     // the previous suspend count
  void terminate(DWORD code);
  bool terminated();

 private:
  void run();

  std::mutex lock_;
  std::condition_variable changed_;
  LPTHREAD_START_ROUTINE start_;
  LPVOID parameter_;
  DWORD suspend_count_;
  DWORD id_ = 0;
  bool ended_ = false;
  bool terminated_ = false;
  DWORD code_ = STILL_ACTIVE;
};

// Waits on `cv` until `done()` holds or the machine clock reaches
// `deadline_ms` (0: no deadline); the result is done()'s last answer.
template <class Pred>
bool wait_machine_clock(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::uint64_t deadline_ms,
                        Pred done);

// The emulation's blocking calls pass here on their way back to the caller:
// a thread that TerminateThread has ended must never run product code again,
// so it stays here for good (a host thread cannot be killed safely).
void thread_checkpoint();

}  // namespace emu

#include "core/clock.h"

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
    cv.wait_for(lock, std::chrono::duration<double, std::milli>(static_cast<double>(deadline_ms - now) / clock_speed()));
  }
  return true;
}
