#include "core/objects/overlapped.h"

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/machine/debug.h"
#include "core/objects/waits.h"

namespace emu {

namespace {

// The NTSTATUS an OVERLAPPED record carries for a Windows error, and back.
struct StatusOf {
  DWORD error;
  DWORD status;
};
constexpr StatusOf statuses[] = {
    {ERROR_SUCCESS, 0x00000000},           {ERROR_MORE_DATA, 0x80000005},
    {ERROR_BROKEN_PIPE, 0xC000014B},       {ERROR_NO_DATA, 0xC00000B1},
    {ERROR_PIPE_LISTENING, 0xC00000B3},    {ERROR_OPERATION_ABORTED, 0xC0000120},
    {ERROR_ACCESS_DENIED, 0xC0000022},     {ERROR_INVALID_HANDLE, 0xC0000008},
    {ERROR_PIPE_NOT_CONNECTED, 0xC00000B0},
};
constexpr DWORD status_unsuccessful = 0xC0000001;

DWORD status_of(DWORD error) {
  for (const StatusOf& s : statuses)
    if (s.error == error) return s.status;
  return status_unsuccessful;
}

DWORD error_of(DWORD status) {
  for (const StatusOf& s : statuses)
    if (s.status == status) return s.error;
  return ERROR_GEN_FAILURE;
}

// The event of a record: the low bit only tells completion ports to keep out.
std::shared_ptr<EventObject> event_of(const OVERLAPPED* overlapped) {
  auto value = reinterpret_cast<std::uintptr_t>(overlapped->hEvent) & ~std::uintptr_t(1);
  if (!value) return nullptr;
  const DWORD saved = GetLastError();
  auto event = find_handle_as<EventObject>(reinterpret_cast<HANDLE>(value));
  SetLastError(saved);
  return event;
}

struct Operation {
  std::shared_ptr<IoObject> object;
  short events;  // what to poll poll_fd() for
  // One more try that does not block: as IoObject::try_read.
  std::function<DWORD(DWORD* done)> attempt;
  OVERLAPPED* overlapped;
  std::shared_ptr<EventObject> event;
  pid_t thread;
};

// The I/O thread: polls what the pending operations wait for and completes
// them. Records are written under `lock`, which GetOverlappedResult takes.
class Reactor {
 public:
  Reactor() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  std::mutex lock;
  std::condition_variable completed;

  // Called with the lock held.
  void add(Operation op) {
    ops_.push_back(std::move(op));
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
        started_ = true;
      } catch (const std::system_error&) {
        err("io", "cannot start the I/O thread");
      }
    }
    wake();
  }

  // Called with the lock held.
  int cancel(const IoObject* object, const OVERLAPPED* overlapped, bool this_thread_only) {
    int n = 0;
    const pid_t self = ::gettid();
    for (auto it = ops_.begin(); it != ops_.end();) {
      if (it->object.get() == object && (!overlapped || it->overlapped == overlapped) &&
          (!this_thread_only || it->thread == self)) {
        finish(*it, ERROR_OPERATION_ABORTED, 0);
        it = ops_.erase(it);
        ++n;
      } else {
        ++it;
      }
    }
    return n;
  }

  // Called with the lock held: fills the record, then sets the event.
  void finish(Operation& op, DWORD error, DWORD done) {
    op.overlapped->InternalHigh = done;
    op.overlapped->Internal = status_of(error);
    if (op.event) op.event->set();
    completed.notify_all();
  }

 private:
  void wake() {
    std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{pollfd{wake_, POLLIN, 0}};
      {
        std::lock_guard<std::mutex> guard(lock);
        for (Operation& op : ops_)
          fds.push_back(pollfd{op.object->poll_fd(), op.events, 0});
      }
      ::poll(fds.data(), fds.size(), -1);
      std::uint64_t value;
      while (::read(wake_, &value, sizeof value) < 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> guard(lock);
      for (auto it = ops_.begin(); it != ops_.end();) {
        DWORD done = 0;
        DWORD e = it->attempt(&done);
        if (e == ERROR_IO_PENDING) {
          ++it;
          continue;
        }
        finish(*it, e, done);
        it = ops_.erase(it);
      }
    }
  }

  int wake_;
  bool started_ = false;
  std::list<Operation> ops_;
};

Reactor& reactor() {
  static Reactor* r = new Reactor;  // its thread outlives static destructors
  return *r;
}

// Waits until `object` can go on after ERROR_IO_PENDING.
void block_on(const IoObject& object, short events) {
  pollfd p{object.poll_fd(), events, 0};
  while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
}

// Leaves `op` to the I/O thread: the record says pending.
void pend(Operation op) {
  Reactor& r = reactor();
  std::lock_guard<std::mutex> guard(r.lock);
  op.overlapped->Internal = STATUS_PENDING;
  op.overlapped->InternalHigh = 0;
  r.add(std::move(op));
}

}  // namespace

void IoObject::handle_closed() {
  Reactor& r = reactor();
  std::lock_guard<std::mutex> guard(r.lock);
  r.cancel(this, nullptr, false);
}

BOOL transfer(const std::shared_ptr<IoObject>& object, bool write, void* buffer, DWORD size, DWORD* done,
              OVERLAPPED* overlapped) {
  if (done) *done = 0;
  std::shared_ptr<EventObject> event;
  if (overlapped) {
    event = event_of(overlapped);
    if (event) event->reset();  // as Windows does when the I/O starts
  }
  const short events = write ? POLLOUT : POLLIN;
  auto attempt = [object, write, buffer, size](DWORD* count) {
    return write ? object->try_write(buffer, size, count) : object->try_read(buffer, size, count);
  };
  DWORD n = 0;
  DWORD e = attempt(&n);
  if (e == ERROR_IO_PENDING && overlapped && object->overlapped()) {
    pend(Operation{object, events, attempt, overlapped, event, ::gettid()});
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  while (e == ERROR_IO_PENDING) {  // a synchronous handle (or no record) blocks
    block_on(*object, events);
    e = attempt(&n);
  }
  if (e != ERROR_SUCCESS && e != ERROR_MORE_DATA) {
    SetLastError(e);
    return FALSE;
  }
  if (overlapped) {
    Reactor& r = reactor();
    std::lock_guard<std::mutex> guard(r.lock);
    overlapped->InternalHigh = n;
    overlapped->Internal = status_of(e);
    if (event) event->set();
  }
  // Overlapped, the front of a longer message is reported as 0 bytes: the
  // count is only in the record (GetOverlappedResult).
  if (done) *done = e == ERROR_MORE_DATA && overlapped && object->overlapped() ? 0 : n;
  if (e == ERROR_MORE_DATA) {
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  return TRUE;
}

BOOL connect(const std::shared_ptr<IoObject>& object, OVERLAPPED* overlapped) {
  std::shared_ptr<EventObject> event;
  if (overlapped) {
    event = event_of(overlapped);
    if (event) event->reset();  // as for a read
  }
  // A client there before the call is no completion: the record and its
  // event are left alone, and the caller is told.
  DWORD e = object->try_connect(false);
  if (e == ERROR_IO_PENDING && overlapped && object->overlapped()) {
    pend(Operation{object, POLLIN, [object](DWORD*) { return object->try_connect(true); }, overlapped, event,
                   ::gettid()});
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // A synchronous handle, or no record: the call waits for its client.
  while (e == ERROR_IO_PENDING) {
    block_on(*object, POLLIN);
    e = object->try_connect(true);
  }
  if (e == ERROR_SUCCESS) return TRUE;
  SetLastError(e);
  return FALSE;
}

BOOL overlapped_result(OVERLAPPED* overlapped, DWORD* done, bool wait) {
  Reactor& r = reactor();
  std::unique_lock<std::mutex> guard(r.lock);
  if (overlapped->Internal == STATUS_PENDING) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    r.completed.wait(guard, [&] { return overlapped->Internal != STATUS_PENDING; });
  }
  if (done) *done = static_cast<DWORD>(overlapped->InternalHigh);
  DWORD e = error_of(static_cast<DWORD>(overlapped->Internal));
  if (e != ERROR_SUCCESS) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;
}

int cancel_io(const IoObject* object, const OVERLAPPED* overlapped, bool this_thread_only) {
  Reactor& r = reactor();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.cancel(object, overlapped, this_thread_only);
}

}  // namespace emu
