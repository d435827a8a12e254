// A system library loaded by name for one operation, and its functions
// resolved by name. The library is freed when the object goes out of scope.
#pragma once

#include "libtarn/core/log.h"
#include "libtarn/core/unique_handle.h"

class dll_library {
 public:
  explicit dll_library(const char* name) : name_(name), module_(LoadLibraryA(name)) {}

  explicit operator bool() const { return static_cast<bool>(module_); }
  HMODULE get() const { return module_.get(); }
  const char* name() const { return name_; }

  // The function `symbol` as a pointer of type Fn, or nullptr, logging
  // "Unable to locate <symbol>() in <library>" at LOG_ERROR under `caller`.
  template <class Fn>
  Fn* resolve(const char* symbol, const char* caller) const {
    FARPROC proc = module_ ? GetProcAddress(module_.get(), symbol) : nullptr;
    if (!proc) tarn_log(LOG_ERROR, caller, "Unable to locate %s() in %s\n", symbol, name_);
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)(void)>(proc));
  }

 private:
  const char* name_;
  module_handle module_;
};
