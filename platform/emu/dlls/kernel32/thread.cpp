// CreateThread, ResumeThread, TerminateThread, GetExitCodeThread,
// GetThreadId (kernel32).
//
// A thread is a detached host thread. TerminateThread ends it for every
// observer at once (its handle is signalled, its exit code set); the host
// thread itself stops at its next pass through the emulation's blocking calls
// (thread_checkpoint) and never returns to product code.
#include "core/fault.h"
#include "core/threads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/debug.h"
#include "core/handles.h"
#include "core/machine.h"
#include "core/processes.h"

namespace emu {

namespace {
thread_local std::shared_ptr<LocalThread> this_thread;
// Host threads between their start and their return or their checkpoint.
std::atomic<int> running_threads{0};

std::shared_ptr<LocalThread> find_local(HANDLE handle) {
  auto object = find_handle_as<ThreadObject>(handle);
  if (!object) return nullptr;
  if (!object->local) {
    EMU_NOT_IMPLEMENTED("thread", "this call on a child's main thread");
    return nullptr;
  }
  return object->local;
}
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

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
  (void)lpThreadAttributes;
  (void)dwStackSize;  // the host's default stack serves every size asked for
  if (emu::faulted<"CreateThread">()) return nullptr;
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & ~static_cast<DWORD>(CREATE_SUSPENDED)) {
    EMU_NOT_IMPLEMENTED("thread", "these creation flags");
    return nullptr;
  }
  auto thread = std::make_shared<emu::LocalThread>(lpStartAddress, lpParameter,
                                                   (dwCreationFlags & CREATE_SUSPENDED) != 0);
  thread->launch(thread);
  if (lpThreadId) *lpThreadId = thread->id();
  HANDLE h = emu::insert_handle(std::make_shared<emu::ThreadObject>(thread));
  emu::trace("thread", "CreateThread(0x%x) = %p, id %u", static_cast<unsigned>(dwCreationFlags), h,
             static_cast<unsigned>(thread->id()));
  return h;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = emu::find_local(hThread);
  return thread ? thread->resume() : static_cast<DWORD>(-1);
}

extern "C" BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto thread = emu::find_local(hThread);
  if (!thread) return FALSE;
  emu::trace("thread", "TerminateThread(%p, %u)", hThread, static_cast<unsigned>(dwExitCode));
  thread->terminate(dwExitCode);
  emu::thread_checkpoint();  // a thread that ends itself stops here
  return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto object = emu::find_handle_as<emu::ThreadObject>(hThread);
  if (!object) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = object->local ? object->local->exit_code() : object->child->exit_code();
  return TRUE;
}

extern "C" DWORD WINAPI GetThreadId(HANDLE Thread) {
  auto object = emu::find_handle_as<emu::ThreadObject>(Thread);
  if (!object) return 0;
  return object->local ? object->local->id() : static_cast<DWORD>(object->child->pid());
}
