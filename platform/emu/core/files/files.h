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

#include "core/objects/overlapped.h"

namespace emu {

// The devices every directory holds on Windows 10: a last path component
// whose name before its first '.' (trailing spaces dropped) is CON, NUL,
// CONIN$, CONOUT$, AUX, PRN, COM1-9 or LPT1-9, in any case ("con.inf",
// "C:\x\NUL"). The machine has no serial or parallel ports.
enum class Device { none, nul, console, console_input, console_output, absent_port };

// The device one path component names, Device::none for a file's name.
Device device_of(std::u16string_view component);

// Resolves a Windows path of the machine (emu::host_path). 0, or
// ERROR_PATH_NOT_FOUND for an empty path, a drive the machine lacks or a
// device name used as a directory; ERROR_BAD_NETPATH for a UNC path (the
// machine has no network); ERROR_INVALID_NAME for characters Windows refuses
// in names (" * ? < > | and control characters, ':' past the drive). Drive C
// always exists. A caller that serves devices passes `device` and gets the
// device the path names (the host path is then the device's directory);
// other callers fail loudly on a device name.
DWORD resolve_path(std::u16string_view windows_path, std::filesystem::path* host, Device* device = nullptr);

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
