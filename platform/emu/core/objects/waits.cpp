/*
 * Waiting is a loop: the objects are tried in order, then the thread sleeps in ppoll until a
 * descriptor is readable or time runs out. EventObject joins in by keeping an eventfd in step with
 * its flag under one mutex. The flag decides whether a wait succeeds; the descriptor only wakes
 * the sleeper.
 */
#include "core/objects/waits.h"

#include <cerrno>
#include <cmath>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <winbase.h>

#include "core/machine/clock.h"

namespace emu {

int wait_any(const std::vector<std::shared_ptr<Object>>& objects, DWORD machine_ms) {
  const bool forever = machine_ms == INFINITE;
  const std::uint64_t deadline = forever ? 0 : clock_ms() + machine_ms;
  std::vector<pollfd> fds;
  bool unpollable = false;
  for (const auto& o : objects) {
    if (o->wait_fd() >= 0) fds.push_back(pollfd{o->wait_fd(), POLLIN, 0});
    else unpollable = true;
  }
  for (;;) {
    // Trying before the deadline check lets a time-out of 0 still test the objects once.
    for (std::size_t i = 0; i < objects.size(); ++i)
      if (objects[i]->try_wait()) return static_cast<int>(i);
    timespec ts{};
    timespec* timeout = nullptr;
    if (!forever) {
      std::uint64_t now = clock_ms();
      if (now >= deadline) return -1;
      // Machine milliseconds left, in real time (the clock may run faster).
      double real_ns = std::ceil(real_ns_for(deadline - now));
      ts.tv_sec = static_cast<time_t>(real_ns / 1e9);
      ts.tv_nsec = static_cast<long>(real_ns - static_cast<double>(ts.tv_sec) * 1e9);
      timeout = &ts;
    }
    // An object without a descriptor cannot wake ppoll, so the sleep is capped at 1 ms; a shorter
    // remainder, say 0.4 ms, stays.
    if (unpollable && (!timeout || ts.tv_sec > 0 || ts.tv_nsec > 1000000)) {
      ts = timespec{0, 1000000};
      timeout = &ts;
    }
    ::ppoll(fds.data(), fds.size(), timeout, nullptr);
  }
}

EventObject::EventObject(bool manual_reset, bool initial_state)
    : manual_reset_(manual_reset), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (initial_state) set();
}

EventObject::~EventObject() {
  if (fd_ >= 0) ::close(fd_);
}

void EventObject::set() {
  std::lock_guard<std::mutex> lock(lock_);
  // Two sets in a row release just one waiter of an auto-reset event.
  if (state_) return;
  state_ = true;
  std::uint64_t one = 1;
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// The caller holds lock_. Without this read ppoll would keep returning at once for an unset event.
void EventObject::drain_locked() {
  std::uint64_t value;
  while (::read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

void EventObject::reset() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!state_) return;
  state_ = false;
  drain_locked();
}

bool EventObject::try_wait() {
  std::lock_guard<std::mutex> lock(lock_);
  if (!state_) return false;
  // A satisfied wait resets an auto-reset event: one waiter gets it.
  if (!manual_reset_) {
    state_ = false;
    drain_locked();
  }
  return true;
}

}  // namespace emu
