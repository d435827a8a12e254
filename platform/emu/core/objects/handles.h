// The handle table. Every emulated handle is tagged with its kind, so a
// wrong, closed or twice-closed handle fails with ERROR_INVALID_HANDLE.
#pragma once

#include <cstddef>
#include <memory>

#include <winnt.h>

namespace emu {

enum class HandleKind {
  mutex,
  process,
  thread,
  event,
  file,
  pipe,
  registry_key,
  device_info_set,
  cert_store,
  crypt_provider,
  catalog,
  other,
  token,
  crypt_key,
  find_file,
};

class Object {
 public:
  virtual ~Object() = default;
  virtual HandleKind kind() const = 0;
  // Kernel objects are closed with CloseHandle; the others with their own
  // close function (RegCloseKey, SetupDiDestroyDeviceInfoList...).
  virtual bool kernel_object() const { return true; }

  // Waitable objects (events, processes, threads) answer the wait functions
  // (core/objects/waits.h). try_wait is true when the object is signalled, and
  // consumes the signal where a satisfied wait does (an auto-reset event).
  virtual bool waitable() const { return false; }
  virtual bool try_wait() { return false; }
  // A descriptor that turns readable when the object may have become
  // signalled; -1 when there is none (the wait then looks every millisecond).
  virtual int wait_fd() const { return -1; }

  // Called when the object's handle is closed, before it is let go, so
  // that it can end what still refers to it (pending I/O).
  virtual void handle_closed() {}

  // Whether a child process started with bInheritHandles gets it.
  bool inheritable = false;
};

HANDLE insert_handle(std::shared_ptr<Object> object);

// The object behind `handle` if it is of `kind`; otherwise null with
// ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<Object> find_handle(HANDLE handle, HandleKind kind);

// The object behind `handle`, whatever its kind; null with
// ERROR_INVALID_HANDLE when there is none.
std::shared_ptr<Object> find_any_handle(HANDLE handle);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle) {
  return std::static_pointer_cast<T>(find_handle(handle, T::handle_kind));
}

// Removes `handle` if it is of `kind` (any kernel kind when `kind` is null);
// false with ERROR_INVALID_HANDLE otherwise.
bool remove_handle(HANDLE handle, const HandleKind* kind);

std::size_t open_handle_count();

// The process's standard handles (STD_INPUT_HANDLE...): file handles on its
// descriptors 0, 1 and 2, in the table from the start; null for another value.
HANDLE std_handle(DWORD which);

}  // namespace emu
