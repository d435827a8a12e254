#include "core/objects/file_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "core/machine/debug.h"

namespace emu {

FileLock::FileLock(const std::filesystem::path& file, Mode mode, mode_t permissions) {
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, permissions);
  const bool now = mode == Mode::shared_now || mode == Mode::exclusive_now;
  const int operation = (mode == Mode::exclusive || mode == Mode::exclusive_now ? LOCK_EX : LOCK_SH) | (now ? LOCK_NB : 0);
  int rc = -1;
  if (fd_ >= 0) {
    while ((rc = ::flock(fd_, operation)) != 0 && errno == EINTR) {
    }
  }
  if (rc != 0 && now && errno == EWOULDBLOCK) {
    ::close(fd_);
    fd_ = -1;
  } else if (rc != 0) {
    err("file", "cannot lock %s: %s", file.c_str(), std::strerror(errno));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace emu
