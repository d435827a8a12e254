/*
 * Checks Windows paths and maps them to host paths, turns errno values into Windows errors, and
 * reads and writes open descriptors behind file handles. resolve_path refuses in a fixed order:
 * network and device namespaces, forbidden characters, device names, then a missing drive, and the
 * host path is written only after all of these pass. Reads and writes check the handle's access
 * rights before touching the descriptor, and pass the host errors they don't map themselves to
 * error_from_errno.
 */
#include "core/files/files.h"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include <winerror.h>

#include "core/files/paths.h"
#include "core/machine/debug.h"
#include "core/machine/text.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

bool drive_prefix(std::u16string_view p) {
  return p.size() >= 2 && p[1] == u':' && ((p[0] >= u'a' && p[0] <= u'z') || (p[0] >= u'A' && p[0] <= u'Z'));
}

// substr clamps its length, so a path shorter than four characters just compares unequal.
bool long_prefix(std::u16string_view p) { return p.substr(0, 4) == u"\\\\?\\" || p.substr(0, 4) == u"//?/"; }

bool separator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

}  // namespace

Device device_of(std::u16string_view component) {
  // Without a dot, find gives npos and the whole component stays. "nul .txt" is cut to "nul ",
  // loses its space and matches NUL.
  component = component.substr(0, component.find(u'.'));
  while (!component.empty() && component.back() == u' ') component.remove_suffix(1);
  std::u16string name;
  for (char16_t c : component) name += upper(c);
  if (name == u"NUL") return Device::nul;
  if (name == u"CON") return Device::console;
  if (name == u"CONIN$") return Device::console_input;
  if (name == u"CONOUT$") return Device::console_output;
  if (name == u"AUX" || name == u"PRN") return Device::absent_port;
  if (name.size() == 4 && (name.compare(0, 3, u"COM") == 0 || name.compare(0, 3, u"LPT") == 0) && name[3] >= u'1' &&
      name[3] <= u'9')
    return Device::absent_port;
  return Device::none;
}

bool fully_qualified(std::u16string_view p) {
  if (drive_prefix(p)) return true;
  return !p.empty() && (p[0] == u'\\' || p[0] == u'/');
}

DWORD resolve_path(std::u16string_view p, fs::path* host, Device* device) {
  if (p.empty()) return ERROR_PATH_NOT_FOUND;
  std::u16string_view name = long_prefix(p) ? p.substr(4) : p;
  // "\\?\UNC\server\share" is the long form of a network path, so it gets the same error as
  // "\\server\share".
  if (long_prefix(p) && name.size() >= 4 && upper(name[0]) == u'U' && upper(name[1]) == u'N' &&
      upper(name[2]) == u'C' && separator(name[3]))
    return ERROR_BAD_NETPATH;
  if (name.size() >= 2 && separator(name[0]) && separator(name[1])) {
    if (name.size() >= 4 && (name[2] == u'.' || name[2] == u'?') && separator(name[3])) {
      fixme("file", "%s: device namespace paths not served here", to_utf8(p).c_str());
      return ERROR_CALL_NOT_IMPLEMENTED;
    }
    return ERROR_BAD_NETPATH;
  }
  bool drive = drive_prefix(name);
  // The scan starts past the drive's own colon, so "C:a" passes while "C:a:b" is refused at its
  // second colon.
  for (std::size_t i = drive ? 2 : 0; i < name.size(); ++i) {
    char16_t c = name[i];
    if (c < 32 || c == u'"' || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u':')
      return ERROR_INVALID_NAME;
  }
  // A device is no directory; as the last component it is the device. The
  // "\\?\" form names files as they are written, devices' names included.
  std::size_t end = long_prefix(p) ? 0 : name.size();
  while (end > 0 && separator(name[end - 1])) --end;
  Device last = Device::none;
  for (std::size_t start = drive ? 2 : 0; start < end;) {
    std::size_t stop = start;
    while (stop < end && !separator(name[stop])) ++stop;
    Device d = device_of(name.substr(start, stop - start));
    // In "C:\NUL\x" the NUL component stops at 6, before the end at 8, so it is used as a
    // directory. Trailing separators were trimmed from end, which lets "C:\NUL\" still name the
    // device.
    if (d != Device::none && stop < end) return ERROR_PATH_NOT_FOUND;
    last = d;
    start = stop + 1;
  }
  if (last != Device::none && !device) {
    fixme("file", "%s: device names not served here", to_utf8(p).c_str());
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
  if (device) *device = last;
  // Setting bit 0x20 lowers the letter: 'C' (0x43) becomes 'c' (0x63). A path starting with "\"
  // takes the working directory's drive; 0 means there is no drive folder to check.
  const char letter = drive ? static_cast<char>(name[0] | 0x20)
                            : !name.empty() && name[0] == u'\\' ? current_drive() : 0;
  if (letter) {
    fs::path dir = drive_dir(letter);
    std::error_code ec;
    // A failure here needs no handling of its own, as the directory test that follows catches it.
    if (letter == 'c') fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) return ERROR_PATH_NOT_FOUND;
  }
  *host = host_path(p);
  if (last != Device::none) {
    // "C:\x\NUL" leaves the folder x. A bare "NUL" has no parent, so the working directory stands
    // in.
    fs::path dir = host->parent_path();
    *host = dir.empty() ? fs::path(".") : dir;
  }
  return 0;
}

DWORD error_from_errno(int code, const fs::path& path) {
  switch (code) {
    case ENOENT: {
      std::error_code ec;
      fs::path parent = path.parent_path();
      // A bare name has an empty parent, which means the working directory, so only the file can
      // be missing.
      return parent.empty() || fs::is_directory(parent, ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOSPC:
    case EFBIG: return ERROR_DISK_FULL;  // a file size limit stands in for a full disk
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // The file of a running program: Windows keeps its image open.
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    default:
      err("file", "%s: host error %d (%s) has no Windows mapping", path.c_str(), code,
          std::generic_category().message(code).c_str());
      return ERROR_GEN_FAILURE;
  }
}

// After release_fd the exchange yields -1, so a descriptor that was handed over is not closed
// here.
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
  // A non-blocking descriptor with no data gives ERROR_IO_PENDING. End of file is no error: it
  // returns 0 with *done at 0.
  if (n < 0) return errno == EAGAIN ? DWORD(ERROR_IO_PENDING) : error_from_errno(errno, "");
  *done = static_cast<DWORD>(n);
  return 0;
}

DWORD FileObject::try_write(const void* data, DWORD size, DWORD* done) {
  *done = 0;
  if (!(access_ & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))) return ERROR_ACCESS_DENIED;
  // The host may take fewer bytes than asked, so the loop goes on from `at` until the whole size
  // is written.
  std::size_t at = 0;
  while (at < size) {
    ssize_t n = ::write(fd_.load(), static_cast<const char*>(data) + at, size - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EPIPE ? DWORD(ERROR_NO_DATA) : error_from_errno(errno, "");
    at += static_cast<std::size_t>(n);
  }
  *done = size;
  return 0;
}

// Reads the mode bit rather than asking for access, since root would be granted access regardless.
// A path that cannot be examined counts as not writable.
bool host_writable(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR);
}

}  // namespace emu
