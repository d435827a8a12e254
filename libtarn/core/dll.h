// The library's run-time binder: a function it cannot find is logged at
// LOG_ERROR under the caller given, as "Unable to locate <symbol>() in
// <library>".
#pragma once

#include "common/dll.h"
#include "libtarn/core/log.h"

class dll_library : public system_dll {
 public:
  explicit dll_library(const char* name) : system_dll(name, log_missing_function) {}
};
