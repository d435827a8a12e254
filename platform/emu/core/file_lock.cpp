/*
 * Holds a flock on a file, created if need be, for as long as the object keeps the descriptor
 * open.
 */
#include "core/file_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/debug.h"

namespace emu {

FileLock::FileLock(const std::filesystem::path& file, Mode mode, mode_t permissions) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, permissions);
  int rc = -1;
  if (fd_ >= 0) {
    while ((rc = ::flock(fd_, mode == Mode::exclusive ? LOCK_EX : LOCK_SH)) != 0 && errno == EINTR) {
    }
  }
  // rc is still -1 if open failed, so both failures end with fd_ at -1.
  if (rc != 0) {
    err("file", "cannot lock %s: %s", file.c_str(), std::strerror(errno));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace emu
