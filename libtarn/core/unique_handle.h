// One movable owner for every kind of Windows handle; one traits struct per
// kind says what "no handle" is and how to close it.
#pragma once

#include <utility>

#include "platform/win32.h"

template <class Traits>
class unique_handle {
 public:
  using pointer = typename Traits::pointer;

  unique_handle() noexcept = default;
  explicit unique_handle(pointer value) noexcept : value_(value) {}
  ~unique_handle() { reset(); }

  unique_handle(unique_handle&& other) noexcept : value_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  pointer get() const noexcept { return value_; }
  explicit operator bool() const noexcept { return value_ != Traits::invalid(); }

  pointer release() noexcept { return std::exchange(value_, Traits::invalid()); }
  void reset(pointer value = Traits::invalid()) noexcept {
    pointer old = std::exchange(value_, value);
    if (old != Traits::invalid()) Traits::close(old);
  }
  // For out-parameters: closes what is held and exposes the slot.
  pointer* put() noexcept {
    reset();
    return &value_;
  }

 private:
  pointer value_ = Traits::invalid();
};

// Kernel objects whose "none" is NULL (mutexes, processes, events, threads).
struct kernel_handle_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { CloseHandle(h); }
};
using kernel_handle = unique_handle<kernel_handle_traits>;

// Files and pipes, whose "none" is INVALID_HANDLE_VALUE.
struct file_handle_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { CloseHandle(h); }
};
using file_handle = unique_handle<file_handle_traits>;

// Directory listings (FindFirstFileW), whose "none" is INVALID_HANDLE_VALUE.
struct find_traits {
  using pointer = HANDLE;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { FindClose(h); }
};
using find_handle = unique_handle<find_traits>;

struct module_traits {
  using pointer = HMODULE;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { FreeLibrary(h); }
};
using module_handle = unique_handle<module_traits>;

// Device information sets (SetupDiGetClassDevs), whose "none" is
// INVALID_HANDLE_VALUE.
struct device_info_set_traits {
  using pointer = HDEVINFO;
  static pointer invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(pointer h) noexcept { SetupDiDestroyDeviceInfoList(h); }
};
using device_info_set = unique_handle<device_info_set_traits>;

// Registry keys. SetupDiOpenDevRegKey reports failure as
// INVALID_HANDLE_VALUE: test for it before taking ownership.
struct registry_key_traits {
  using pointer = HKEY;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer h) noexcept { RegCloseKey(h); }
};
using registry_key = unique_handle<registry_key_traits>;

// Blocks of the local heap (SIDs and strings from the security functions).
struct local_memory_traits {
  using pointer = HLOCAL;
  static pointer invalid() noexcept { return nullptr; }
  static void close(pointer p) noexcept { LocalFree(p); }
};
using local_memory = unique_handle<local_memory_traits>;
