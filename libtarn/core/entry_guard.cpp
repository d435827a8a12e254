// The machine-wide guard of a library entry, and the version gate.
#include "libtarn/core/entry_guard.h"

#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/core/windows_version.h"
#include "libtarn/libtarn.h"

entry_guard::entry_guard(const char* entry_name) : result_(TARN_SUCCESS) {
  // The longest entry name, "install_driver_internal", needs 31 bytes here.
  char name[64];
  format_truncated(name, sizeof(name), "Global\\%s", entry_name);
  mutex_.reset(CreateMutexA(nullptr, TRUE, name));
  if (!mutex_) {
    result_ = TARN_ERR_RESOURCE;
    return;
  }
  // Never waited for: a second call anywhere on the machine is refused at
  // once. The mutex vanishes with its last handle.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    mutex_.reset();
    result_ = TARN_ERR_BUSY;
  }
}

int check_windows_version(const char* function) {
  if (current_windows_version() < windows_7) {
    tarn_log(LOG_ERROR, function, "This version of Windows is no longer supported");
    return TARN_ERR_NOT_SUPPORTED;
  }
  return TARN_SUCCESS;
}
