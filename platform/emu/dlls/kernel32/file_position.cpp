// SetFilePointer and GetFileSize (kernel32) on file handles.
//
// A file handle's position is its host descriptor's offset, so that reads
// through the handle continue where the pointer was set.
#include <windows.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files/files.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"

namespace {

constexpr DWORD error_negative_seek = 131;  // ERROR_NEGATIVE_SEEK

std::shared_ptr<emu::FileObject> open_file(HANDLE handle) {
  auto file = emu::find_handle_as<emu::FileObject>(handle);
  if (file && file->fd() < 0) {
    // The descriptor went to the C run-time with _open_osfhandle.
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return file;
}

}  // namespace

extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod) {
  auto file = open_file(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  if (emu::faulted<"SetFilePointer">()) return INVALID_SET_FILE_POINTER;
  // Without a high part the distance is a signed 32-bit value; with one,
  // the two make a signed 64-bit value.
  long long distance = lpDistanceToMoveHigh
                           ? static_cast<long long>((static_cast<unsigned long long>(
                                                         static_cast<DWORD>(*lpDistanceToMoveHigh))
                                                     << 32) |
                                                    static_cast<DWORD>(lDistanceToMove))
                           : lDistanceToMove;
  int whence = dwMoveMethod == FILE_BEGIN ? SEEK_SET : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
               : dwMoveMethod == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  off_t base = 0;
  if (whence == SEEK_CUR) base = ::lseek(file->fd(), 0, SEEK_CUR);
  if (whence == SEEK_END) {
    struct stat st;
    base = ::fstat(file->fd(), &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  long long target = base + distance;
  if (target < 0) {
    SetLastError(error_negative_seek);
    return INVALID_SET_FILE_POINTER;
  }
  // A position past 4 GiB needs the high part to be told.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (::lseek(file->fd(), static_cast<off_t>(target), SEEK_SET) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<unsigned long long>(target) >> 32);
  DWORD low = static_cast<DWORD>(target);
  // A low part that reads as the failure value is told apart by the error.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(NO_ERROR);
  return low;
}

extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto file = open_file(hFile);
  if (!file) return INVALID_FILE_SIZE;
  if (emu::faulted<"GetFileSize">()) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  unsigned long long size = static_cast<unsigned long long>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetLastError(NO_ERROR);
  return low;
}
