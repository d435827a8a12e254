// Threads of this process made by CreateThread (core/processes/threads.h).
#include "core/processes/threads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace emu {

namespace {
thread_local std::shared_ptr<LocalThread> this_thread;
// Host threads between their start and their return or their checkpoint.
std::atomic<int> running_threads{0};
}  // namespace

LocalThread::LocalThread(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
    : start_(start), parameter_(parameter), suspend_count_(suspended ? 1 : 0),
      ended_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LocalThread::~LocalThread() {
  if (ended_fd_ >= 0) ::close(ended_fd_);
}

bool local_thread_ended(LocalThread& thread) { return thread.ended(); }
int local_thread_fd(const LocalThread& thread) { return thread.ended_fd(); }

void LocalThread::launch(const std::shared_ptr<LocalThread>& self) {
  running_threads.fetch_add(1);
  std::thread([self] {
    this_thread = self;
    self->run();
    running_threads.fetch_sub(1);
  }).detach();
  std::unique_lock<std::mutex> lock(lock_);
  changed_.wait(lock, [this] { return id_ != 0; });
}

void LocalThread::run() {
  {
    std::unique_lock<std::mutex> lock(lock_);
    id_ = static_cast<DWORD>(::gettid());
    changed_.notify_all();
    changed_.wait(lock, [this] { return suspend_count_ == 0 || terminated_; });
    if (terminated_) return;
  }
  DWORD code = start_(parameter_);
  std::lock_guard<std::mutex> lock(lock_);
  if (!ended_) end_locked(code);  // terminated meanwhile: that exit code stands
}

void LocalThread::end_locked(DWORD code) {
  ended_ = true;
  code_ = code;
  if (ended_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(ended_fd_, &one, sizeof(one));
  }
  changed_.notify_all();
}

DWORD LocalThread::id() {
  std::lock_guard<std::mutex> lock(lock_);
  return id_;
}

bool LocalThread::ended() {
  std::lock_guard<std::mutex> lock(lock_);
  return ended_;
}

DWORD LocalThread::exit_code() {
  std::lock_guard<std::mutex> lock(lock_);
  return code_;
}

DWORD LocalThread::resume() {
  std::lock_guard<std::mutex> lock(lock_);
  DWORD previous = suspend_count_;
  if (suspend_count_) --suspend_count_;
  changed_.notify_all();
  return previous;
}

void LocalThread::terminate(DWORD code) {
  std::lock_guard<std::mutex> lock(lock_);
  if (ended_) return;
  terminated_ = true;
  end_locked(code);
}

bool LocalThread::terminated() {
  std::lock_guard<std::mutex> lock(lock_);
  return terminated_;
}

bool threads_still_running() { return running_threads.load() > 0; }

void thread_checkpoint() {
  if (!this_thread || !this_thread->terminated()) return;
  running_threads.fetch_sub(1);  // it runs nothing more
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace emu
