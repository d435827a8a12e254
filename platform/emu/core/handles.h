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
};

HANDLE insert_handle(std::shared_ptr<Object> object);

// The object behind `handle` if it is of `kind`; otherwise null with
// ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<Object> find_handle(HANDLE handle, HandleKind kind);

template <class T>
std::shared_ptr<T> find_handle_as(HANDLE handle) {
  return std::static_pointer_cast<T>(find_handle(handle, T::handle_kind));
}

// Removes `handle` if it is of `kind` (any kernel kind when `kind` is null);
// false with ERROR_INVALID_HANDLE otherwise.
bool remove_handle(HANDLE handle, const HandleKind* kind);

std::size_t open_handle_count();

}  // namespace emu
