// A machine-wide lock: an flock on a lock file of its own, created when
// missing and held for the object's life. Closing the descriptor drops it, so
// a process that dies frees its locks.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace emu {

class FileLock {
 public:
  // The *_now modes do not wait: the lock is taken at once or not held (and
  // no error is reported when another holder has it).
  enum class Mode { shared, exclusive, shared_now, exclusive_now };

  // Waits for the lock (but see the *_now modes); `permissions` apply when the file is created. A lock
  // that cannot be taken is reported on the err channel and not held.
  FileLock(const std::filesystem::path& file, Mode mode, mode_t permissions = 0600);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace emu
