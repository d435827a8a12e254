// Waits on the machine clock over any waitable object (events, processes,
// threads: see Object::try_wait), and the event object itself.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <winnt.h>

#include "core/objects/handles.h"

namespace emu {

// Waits until one of `objects` is signalled (the first in order wins, as on
// Windows) or `machine_ms` of the machine clock have passed (INFINITE: no
// limit). The index of the signalled object, or -1 on time-out.
int wait_any(const std::vector<std::shared_ptr<Object>>& objects, DWORD machine_ms);

// An event (CreateEventW). The descriptor is an eventfd that is readable
// exactly while the event is set, so waits poll it with processes' pidfds.
class EventObject : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::event;
  EventObject(bool manual_reset, bool initial_state);
  ~EventObject() override;
  EventObject(const EventObject&) = delete;
  EventObject& operator=(const EventObject&) = delete;
  HandleKind kind() const override { return handle_kind; }
  bool valid() const { return fd_ >= 0; }

  void set();
  void reset();
  bool waitable() const override { return true; }
  bool try_wait() override;
  int wait_fd() const override { return fd_; }

 private:
  void drain_locked();

  std::mutex lock_;
  const bool manual_reset_;
  bool state_ = false;
  int fd_;
};

}  // namespace emu
