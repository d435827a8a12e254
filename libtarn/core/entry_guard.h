// What every guarded library entry does first: hold the machine-wide named
// mutex "Global\<entry>" for the whole call, and refuse Windows before 7.
#pragma once

#include "common/unique_handle.h"

class entry_guard {
 public:
  // Creates the mutex "Global\<entry_name>", owned.
  explicit entry_guard(const char* entry_name);

  // TARN_SUCCESS when this call holds the mutex; TARN_ERR_RESOURCE when it
  // could not be created; TARN_ERR_BUSY when another call holds it.
  int result() const { return result_; }

 private:
  kernel_handle mutex_;
  int result_;
};

// TARN_SUCCESS on Windows 7 or later; otherwise logs "This version of Windows
// is no longer supported" under `function` and returns TARN_ERR_NOT_SUPPORTED.
int check_windows_version(const char* function);
