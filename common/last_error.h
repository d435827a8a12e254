// Keeps the thread's last error across clean-up: what the keeper holds is
// set again when it goes out of scope. It holds the error of its creation
// until save() takes the one of a call made since, or set() a chosen one.
// Declare it before what the clean-up frees, so that it runs after.
#pragma once

#include "platform/win32.h"

class last_error_keeper {
 public:
  last_error_keeper() : error_(GetLastError()) {}
  ~last_error_keeper() { SetLastError(error_); }
  last_error_keeper(const last_error_keeper&) = delete;
  last_error_keeper& operator=(const last_error_keeper&) = delete;

  void save() { error_ = GetLastError(); }
  void set(DWORD error) { error_ = error; }

 private:
  DWORD error_;
};
