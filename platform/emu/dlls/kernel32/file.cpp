// CreateFileA, CreateFileW, GetFileType, GetFileAttributesW, DeleteFileW,
// GetModuleFileNameW (kernel32).
//
// "\\.\pipe\" names open the client end of a named pipe (core/objects/pipes.h).
// File handles are host descriptors; paths go through emu::resolve_path. A
// host FIFO stands for a pipe: as on Windows, opening it never waits for the
// other end.
// Sharing modes are not emulated (nothing here relies on a sharing
// violation); the READONLY attribute is the host's owner-write bit.
#include <windows.h>

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files/files.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/pipes.h"
#include "core/processes/security.h"
#include "dlls/kernel32/ansi.h"

namespace fs = std::filesystem;

namespace {

// Opens, inspects and deletes host files on behalf of Windows calls, and reports the program's own
// path. The ANSI open widens its name and hands over to the wide one, which sends pipe names to
// open_pipe and other names through resolve_path to a host path. Windows' rules are then checked
// against stat results before the host is asked to act, so that the last error is the Windows one.
// A successful open ends in insert_handle, which gives the HANDLE. Injected faults are consulted
// before the host file is touched.
bool starts_with(const WCHAR* text, std::u16string_view prefix) {
  // substr stops at the end of the text, so a name shorter than the prefix compares unequal
  // instead of being read past its end.
  return std::u16string_view(text, emu::wide_length(text)).substr(0, prefix.size()) == prefix;
}

// Fails with `error`; the result CreateFileW gives on failure.
HANDLE fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Creating or deleting an entry needs the parent directory to be writable.
DWORD parent_error(const fs::path& host) {
  fs::path parent = host.parent_path();
  // A bare name such as "log.txt" has an empty parent path, which stat would reject; its parent is
  // the current directory.
  if (parent.empty()) parent = ".";
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? DWORD(ERROR_PATH_NOT_FOUND) : emu::error_from_errno(errno, parent);
  if (!S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  // Tests the mode bit rather than the process's real rights, so the answer is the same for a
  // privileged user, whom the host would let through.
  if (!(st.st_mode & S_IWUSR)) return ERROR_ACCESS_DENIED;
  return 0;
}

// Flags a pipe's client end takes: overlapped I/O and the impersonation
// level it allows the server (which no server here uses).
constexpr DWORD pipe_client_flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH |
                                    SECURITY_SQOS_PRESENT | SECURITY_CONTEXT_TRACKING | SECURITY_EFFECTIVE_ONLY |
                                    SECURITY_DELEGATION;

// Opens the client end of a pipe that has to exist already, so OPEN_ALWAYS acts like OPEN_EXISTING
// here and the creating dispositions are refused.
HANDLE open_pipe(const WCHAR* name, DWORD access, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags) {
  if (flags & ~pipe_client_flags) {
    EMU_NOT_IMPLEMENTED("pipe", "these flags on a pipe's client end");
    return INVALID_HANDLE_VALUE;
  }
  if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
    EMU_NOT_IMPLEMENTED("pipe", "dispositions other than OPEN_EXISTING and OPEN_ALWAYS on a pipe");
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<emu::PipeEnd> end;
  if (DWORD e = emu::open_pipe_client(std::u16string_view(name, emu::wide_length(name)), access, flags, sa, &end))
    return fail(e);
  HANDLE h = emu::insert_handle(std::move(end));
  // Set after insert_handle, so that nothing done on the way leaves a stale error behind a good
  // handle.
  SetLastError(ERROR_SUCCESS);
  return h;
}

bool wants_write(DWORD access) { return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA); }
bool wants_read(DWORD access) { return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA); }

// Whether the directory a device name stands in exists (the device itself
// is in every directory).
DWORD device_directory_error(const fs::path& dir) {
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : DWORD(ERROR_PATH_NOT_FOUND);
}

// NUL discards what is written and reads as empty; the console is this
// process's standard input or output ("CON" takes one direction only);
// the machine has no serial or parallel port.
HANDLE open_device(emu::Device device, const fs::path& dir, DWORD access) {
  if (DWORD e = device_directory_error(dir)) return fail(e);
  int fd = -1;
  switch (device) {
    case emu::Device::nul: {
      const int mode = wants_read(access) && wants_write(access) ? O_RDWR : wants_write(access) ? O_WRONLY : O_RDONLY;
      fd = ::open("/dev/null", mode | O_CLOEXEC);
      break;
    }
    case emu::Device::console:
      if (wants_read(access) == wants_write(access)) return fail(ERROR_FILE_NOT_FOUND);
      fd = ::fcntl(wants_write(access) ? 1 : 0, F_DUPFD_CLOEXEC, 3);
      break;
    case emu::Device::console_input: fd = ::fcntl(0, F_DUPFD_CLOEXEC, 3); break;
    case emu::Device::console_output: fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3); break;
    case emu::Device::absent_port:
    case emu::Device::none: return fail(ERROR_FILE_NOT_FOUND);
  }
  if (fd < 0) return fail(emu::error_from_errno(errno, dir));
  HANDLE h = emu::insert_handle(std::make_shared<emu::FileObject>(fd, access));
  SetLastError(ERROR_SUCCESS);
  return h;
}

}  // namespace

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
  if (emu::faulted<"CreateFileA">()) return INVALID_HANDLE_VALUE;
  std::u16string wide;
  if (!emu::ansi_to_wide(lpFileName, &wide)) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                     dwFlagsAndAttributes, hTemplateFile);
}

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  (void)dwShareMode;
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER);
  if (emu::is_pipe_name(std::u16string_view(lpFileName, emu::wide_length(lpFileName)))) {
    if (emu::faulted<"CreateFileW">()) return INVALID_HANDLE_VALUE;
    if (hTemplateFile) return fail(ERROR_INVALID_PARAMETER);
    return open_pipe(lpFileName, dwDesiredAccess, lpSecurityAttributes, dwCreationDisposition, dwFlagsAndAttributes);
  }
  if (starts_with(lpFileName, u"\\\\.\\") || starts_with(lpFileName, u"//./")) {
    EMU_NOT_IMPLEMENTED("kernel32", "device and pipe names");
    return INVALID_HANDLE_VALUE;
  }
  if (hTemplateFile) {
    EMU_NOT_IMPLEMENTED("kernel32", "template files");
    return INVALID_HANDLE_VALUE;
  }
  if (dwFlagsAndAttributes & ~DWORD(FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_ARCHIVE)) {
    EMU_NOT_IMPLEMENTED("kernel32", "file flags and attributes other than NORMAL and ARCHIVE");
    return INVALID_HANDLE_VALUE;
  }
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return fail(ERROR_INVALID_PARAMETER);
  if (emu::faulted<"CreateFileW">()) return INVALID_HANDLE_VALUE;

  fs::path host;
  emu::Device device = emu::Device::none;
  if (DWORD e = emu::resolve_path(lpFileName, &host, &device)) return fail(e);
  if (DWORD e = emu::check_security_attributes(lpSecurityAttributes)) return fail(e);
  if (device != emu::Device::none) return open_device(device, host, dwDesiredAccess);

  bool want_read = wants_read(dwDesiredAccess);
  bool want_write = wants_write(dwDesiredAccess);
  bool creates = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                 dwCreationDisposition == OPEN_ALWAYS;
  bool truncates = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !want_write) return fail(ERROR_INVALID_PARAMETER);

  struct stat st;
  bool exists = ::stat(host.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return fail(emu::error_from_errno(errno, host));
  if (exists) {
    if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // What Windows answers for its own socket files, reparse points that open as nothing.
    if (S_ISSOCK(st.st_mode)) return fail(ERROR_CANT_ACCESS_FILE);
    if (dwCreationDisposition == CREATE_NEW) return fail(ERROR_FILE_EXISTS);
    if ((want_write || truncates) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
  } else {
    if (!creates) return fail(emu::error_from_errno(ENOENT, host));
    if (DWORD e = parent_error(host)) return fail(e);
  }

  int flags = O_CLOEXEC | (want_read && want_write ? O_RDWR : want_write ? O_WRONLY : O_RDONLY);
  // A FIFO or socket of the host (no Windows file system holds one) opens
  // without waiting for a peer: CreateFileW never blocks on a file.
  if (exists && !S_ISREG(st.st_mode)) flags |= O_NONBLOCK;
  if (creates) flags |= O_CREAT;
  if (dwCreationDisposition == CREATE_NEW) flags |= O_EXCL;
  if (truncates) flags |= O_TRUNC;
  if (exists && S_ISFIFO(st.st_mode)) flags |= O_NONBLOCK;
  int fd = ::open(host.c_str(), flags, 0666);
  if (fd < 0) return fail(errno == EEXIST ? DWORD(ERROR_FILE_EXISTS) : emu::error_from_errno(errno, host));

  auto file = std::make_shared<emu::FileObject>(fd, dwDesiredAccess);
  file->inheritable = lpSecurityAttributes && lpSecurityAttributes->bInheritHandle;
  HANDLE h = emu::insert_handle(std::move(file));
  bool reports_existing = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  SetLastError(reports_existing && exists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

extern "C" DWORD WINAPI GetFileType(HANDLE hFile) {
  auto file = emu::find_handle_as<emu::FileObject>(hFile);
  if (!file) return FILE_TYPE_UNKNOWN;  // find_handle_as set ERROR_INVALID_HANDLE
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  SetLastError(NO_ERROR);
  if (S_ISREG(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(st.st_mode)) return FILE_TYPE_PIPE;
  return FILE_TYPE_UNKNOWN;
}

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (emu::faulted<"GetFileAttributesW">()) return INVALID_FILE_ATTRIBUTES;
  fs::path host;
  emu::Device device = emu::Device::none;
  if (DWORD e = emu::resolve_path(lpFileName, &host, &device)) {
    SetLastError(e);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (device != emu::Device::none) {
    // As Wine answers: any device name in an existing directory.
    if (DWORD e = device_directory_error(host)) {
      SetLastError(e);
      return INVALID_FILE_ATTRIBUTES;
    }
    return FILE_ATTRIBUTE_ARCHIVE;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(emu::error_from_errno(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR lpFileName) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (emu::faulted<"DeleteFileW">()) return FALSE;
  fs::path host;
  emu::Device device = emu::Device::none;
  if (DWORD e = emu::resolve_path(lpFileName, &host, &device)) {
    SetLastError(e);
    return FALSE;
  }
  if (device != emu::Device::none) {
    // A device cannot be deleted; a port the machine lacks is not found.
    DWORD e = device_directory_error(host);
    SetLastError(e ? e : device == emu::Device::absent_port ? DWORD(ERROR_FILE_NOT_FOUND) : DWORD(ERROR_INVALID_PARAMETER));
    return FALSE;
  }
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) {
    SetLastError(emu::error_from_errno(errno, host));
    return FALSE;
  }
  DWORD e = 0;
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)))
    e = ERROR_ACCESS_DENIED;
  else
    e = parent_error(host);
  if (!e && ::unlink(host.c_str()) != 0) e = emu::error_from_errno(errno, host);
  if (e) {
    SetLastError(e);
    return FALSE;
  }
  return TRUE;  // success leaves the last error alone, as on Windows
}

// The program's own path is the host executable's, its directories ending
// at backslashes as Windows callers expect; the leading "/" keeps it a host
// path ("/usr\bin\tarn"), which the machine reads back as the same file.
extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (hModule) {
    EMU_NOT_IMPLEMENTED("kernel32", "file names of modules other than the program");
    return 0;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    SetLastError(emu::error_from_errno(ec.value(), "/proc/self/exe"));
    return 0;
  }
  std::string text = exe.string();
  for (std::size_t i = 1; i < text.size(); ++i)
    if (text[i] == '/') text[i] = '\\';
  std::u16string wide = emu::to_wide(text);
  if (nSize == 0 || !lpFilename) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (wide.size() + 1 > nSize) {
    // Truncated and terminated (Windows Vista and later).
    wide.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  wide.copy(lpFilename, wide.size());
  lpFilename[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}
