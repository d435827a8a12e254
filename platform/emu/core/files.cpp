/*
 * Turns Windows path names into host paths and host errno values into Windows error codes, and
 * runs the reads and writes of file handles on host descriptors. FileObject's transfers check the
 * access mask, retry interrupted calls and hand other failures to error_from_errno. The descriptor
 * is atomic: release_fd and the destructor both exchange it for -1, so just one of them gets it.
 */
#include "core/files.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <winerror.h>

#include "core/debug.h"
#include "core/paths.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

bool drive_prefix(std::u16string_view p) {
  return p.size() >= 2 && p[1] == u':' && ((p[0] >= u'a' && p[0] <= u'z') || (p[0] >= u'A' && p[0] <= u'Z'));
}

bool long_prefix(std::u16string_view p) { return p.substr(0, 4) == u"\\\\?\\" || p.substr(0, 4) == u"//?/"; }

}  // namespace

bool fully_qualified(std::u16string_view p) {
  if (drive_prefix(p)) return true;
  return !p.empty() && (p[0] == u'\\' || p[0] == u'/');
}

DWORD resolve_path(std::u16string_view p, fs::path* host) {
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  // The long prefix is skipped for the checks alone, since its '?' would be refused as a name
  // character; host_path still gets the whole of p.
  std::u16string_view name = long_prefix(p) ? p.substr(4) : p;
  bool drive = drive_prefix(name);
  // Starting at 2 steps over the drive's own colon, so "C:\a" passes while "C:\a:b" is refused at
  // the second colon.
  for (std::size_t i = drive ? 2 : 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c < 32 || c == u'"' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u':')
      return ERROR_INVALID_NAME;
  }
  if (drive) {
    // Setting bit 0x20 lowers an ASCII letter ('C' 0x43 becomes 'c' 0x63); drive_prefix has let
    // only letters through.
    char letter = static_cast<char>(name[0] | 0x20);
    fs::path dir = drive_dir(letter);
    std::error_code ec;
    // A failure to create the directory needs no check here, as the is_directory test below
    // catches it.
    if (letter == 'c') fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return ERROR_PATH_NOT_FOUND;
  }
  *host = host_path(p);
  return 0;
}

DWORD error_from_errno(int code, const fs::path& path) {
  switch (code) {
    case ENOENT: {
      std::error_code ec;
      fs::path parent = path.parent_path();
      // An empty parent, from a bare name or the "" that try_read and try_write pass, counts as
      // existing.
      return parent.empty() || fs::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default:
      err("file", "%s: host error %d (%s) has no Windows mapping", path.c_str(), code,
          std::generic_category().message(code).c_str());
      return ERROR_GEN_FAILURE;
  }
}

FileObject::~FileObject() {
  int fd = fd_.exchange(-1);
  if (fd >= 0 && owned_) ::close(fd);
}

DWORD FileObject::try_read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (!(access_ & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA))) return ERROR_ACCESS_DENIED;
  ssize_t n;
  while ((n = ::read(fd_.load(), buffer, size)) < 0 && errno == EINTR) {
  }
  // End of file is no error here: read returns 0, so the call succeeds with *done at 0.
  if (n < 0) return errno == EAGAIN ? DWORD(ERROR_IO_PENDING) : error_from_errno(errno, "");
  *done = static_cast<DWORD>(n);
  return 0;
}

DWORD FileObject::try_write(const void* data, DWORD size, DWORD* done) {
  *done = 0;
  if (!(access_ & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))) return ERROR_ACCESS_DENIED;
  std::size_t at = 0;
  // write may accept only part of the data: if 4 of 10 bytes go out, the next round sends the 6
  // from offset 4.
  while (at < size) {
    ssize_t n = ::write(fd_.load(), static_cast<const char*>(data) + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EPIPE ? DWORD(ERROR_NO_DATA) : error_from_errno(errno, "");
    at += static_cast<std::size_t>(n);
  }
  *done = size;
  return 0;
}

bool host_writable(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

}  // namespace emu
