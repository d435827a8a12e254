// Files of the emulated machine: Windows paths resolved to host paths, and
// host failures turned into the errors Windows gives.
//
// The READONLY attribute is the host file's owner-write bit. A host
// directory without the owner-write bit denies creating and deleting entries
// in it, as an ACL would; this holds whoever runs the tests (root included).
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

#include <winnt.h>

#include "core/overlapped.h"

namespace emu {

// Resolves a Windows path of the machine (emu::host_path). 0, or
// ERROR_PATH_NOT_FOUND for an empty path or a drive the machine lacks, or
// ERROR_INVALID_NAME for characters Windows refuses in names (" * ? < > |
// and control characters, ':' past the drive). Drive C always exists.
DWORD resolve_path(std::u16string_view windows_path, std::filesystem::path* host);

// A path "C:\...", "C:..." or rooted ("\x", "/x"): what the shell calls
// not relative.
bool fully_qualified(std::u16string_view windows_path);

// The Windows error for a failed host call on `path` (ENOENT gives
// ERROR_FILE_NOT_FOUND when the parent directory exists, else
// ERROR_PATH_NOT_FOUND).
DWORD error_from_errno(int err, const std::filesystem::path& path);

// Whether the owner-write bit of an existing host file or directory is set.
bool host_writable(const std::filesystem::path& path);

// A file handle of CreateFileW: an open host descriptor (not owned for the
// standard handles, which stand for the process's own 0, 1 and 2).
class FileObject : public IoObject {
 public:
  static constexpr HandleKind handle_kind = HandleKind::file;
  FileObject(int fd, DWORD access, bool owned = true) : fd_(fd), access_(access), owned_(owned) {}
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  HandleKind kind() const override { return handle_kind; }

  // Reads and writes at the descriptor's position; they never pend.
  DWORD try_read(void* buffer, DWORD size, DWORD* done) override;
  DWORD try_write(const void* data, DWORD size, DWORD* done) override;
  int poll_fd() const override { return fd_.load(); }

  DWORD access() const { return access_; }
  // The descriptor, still owned by the object (-1 once it was taken).
  int fd() const { return fd_.load(); }
  // Hands the descriptor over (to the C run-time); -1 once it was taken.
  int release_fd() { return fd_.exchange(-1); }

 private:
  std::atomic<int> fd_;
  DWORD access_;
  bool owned_;
};

}  // namespace emu
