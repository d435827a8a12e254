// _open_osfhandle, _fdopen, _close (the C run-time): descriptors over file
// handles. As in Windows' CRT the descriptor takes the handle over; here the
// handle leaves the handle table at once and its host descriptor becomes the
// CRT descriptor, so fclose/_close end the file and a later CloseHandle of
// the old value fails with ERROR_INVALID_HANDLE, as it does on Windows.
#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "core/files/files.h"
#include "core/machine/debug.h"
#include "core/objects/handles.h"

extern "C" int _open_osfhandle(intptr_t osfhandle, int flags) {
  if (flags & _O_TEXT) {
    emu::fixme("msvcrt", "_open_osfhandle: text translation not implemented");
    errno = EINVAL;
    return -1;
  }
  HANDLE h = reinterpret_cast<HANDLE>(osfhandle);
  auto file = emu::find_handle_as<emu::FileObject>(h);
  if (!file) {
    errno = EBADF;
    return -1;
  }
  int fd = file->release_fd();
  static const emu::HandleKind kind = emu::HandleKind::file;
  emu::remove_handle(h, &kind);
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (flags & _O_APPEND) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_APPEND);
  return fd;
}

// Windows' CRT makes the stream whatever the descriptor allows ("w+" over a
// write-only descriptor gives a stream whose reads fail); the host's fdopen
// refuses such a pair, so the stream is asked for what the descriptor allows.
extern "C" FILE* _fdopen(int fd, const char* mode) {
  if (!mode || !*mode) {
    errno = EINVAL;
    return nullptr;
  }
  int access = ::fcntl(fd, F_GETFL);
  if (access == -1) return nullptr;  // EBADF
  bool plus = std::strchr(mode, '+') != nullptr;
  if ((access & O_ACCMODE) == O_WRONLY && (plus || mode[0] == 'r')) return ::fdopen(fd, mode[0] == 'a' ? "a" : "w");
  if ((access & O_ACCMODE) == O_RDONLY && (plus || mode[0] != 'r')) return ::fdopen(fd, "r");
  return ::fdopen(fd, mode);
}

extern "C" int _close(int fd) { return ::close(fd); }
