#include "core/objects/named_objects.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <winbase.h>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/file_lock.h"

namespace emu {

namespace fs = std::filesystem;

namespace {

// Escaped names are cut into pieces well below NAME_MAX; all pieces but the
// last become directories.
constexpr std::size_t piece_length = 180;

// Only letters, digits, '-' and '_' stay as they are, so no name can reach
// outside its directory ("..", "/") or clash with the suffixes below.
std::string escape(std::string_view utf8) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : utf8) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

fs::path name_file(const fs::path& objects, const char* space, std::u16string_view name) {
  fs::path file = objects / space;
  std::string escaped = escape(to_utf8(std::u16string(name.begin(), name.end())));
  while (escaped.size() > piece_length) {
    file /= escaped.substr(0, piece_length) + ".d";
    escaped.erase(0, piece_length);
  }
  return file / (escaped + ".name");
}

}  // namespace

NamedObjectName::~NamedObjectName() {
  FileLock lock(lock_file_, FileLock::Mode::exclusive, 0666);
  // Exclusive without waiting means no other holder: the name ends here.
  if (lock.held() && ::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(file_.c_str());
  ::close(fd_);
}

NamedObjectOpen open_named_object(std::u16string_view name) {
  NamedObjectOpen result;
  if (name.size() > MAX_PATH) {
    result.error = ERROR_FILENAME_EXCED_RANGE;
    return result;
  }
  // One session here, so the session namespace ("Local\", or no prefix) is
  // machine-wide as well; it stays apart from "Global\" as on Windows.
  const char* space = "local";
  static const std::u16string_view global_prefix = u"Global\\", local_prefix = u"Local\\";
  if (name.substr(0, global_prefix.size()) == global_prefix) {
    space = "global";
    name.remove_prefix(global_prefix.size());
  } else if (name.substr(0, local_prefix.size()) == local_prefix) {
    name.remove_prefix(local_prefix.size());
  }
  if (name.empty()) {
    result.error = ERROR_INVALID_NAME;
    return result;
  }
  if (name.substr(0, 8) == u"Session\\") {
    fixme("sync", "named objects of other sessions not implemented");
    result.error = ERROR_CALL_NOT_IMPLEMENTED;
    return result;
  }
  // Any other "\" would name an object directory, and there are none.
  if (name.find(u'\\') != std::u16string_view::npos) {
    result.error = ERROR_PATH_NOT_FOUND;
    return result;
  }

  fs::path objects = machine().state_dir("objects");
  fs::path file = name_file(objects, space, name);
  std::string lock_file = (objects / "namespace.lock").string();
  // Serialises creation and removal of names across the machine.
  FileLock lock(lock_file, FileLock::Mode::exclusive, 0666);
  if (!lock.held()) {
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    err("sync", "cannot open %s: %s", file.c_str(), std::strerror(errno));
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  // Under the namespace lock only holders of a shared lock can stand in the
  // way of an exclusive one: failing means the name exists.
  result.existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  int rc;
  while ((rc = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    err("sync", "cannot lock %s: %s", file.c_str(), std::strerror(errno));
    ::close(fd);
    result.error = ERROR_ACCESS_DENIED;
    return result;
  }
  result.name = std::make_unique<NamedObjectName>(fd, file.string(), lock_file);
  return result;
}

}  // namespace emu
