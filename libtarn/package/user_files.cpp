// Directories and files owned by the invoking user: every creation passes a
// security descriptor whose owner is the user of the process token.
#include "libtarn/package/user_files.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/last_error.h"
#include "common/unique_handle.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/libtarn.h"

namespace {

// Security attributes that make the user the owner of what one creating call
// makes. When they cannot be built, get() is none: default security.
class owner_attributes {
 public:
  explicit owner_attributes(const char* function) : sid_(GetSid()) {
    if (sid_ && InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorOwner(&descriptor_, sid_.get(), FALSE)) {
      attributes_.nLength = sizeof(attributes_);
      attributes_.lpSecurityDescriptor = &descriptor_;
      attributes_.bInheritHandle = FALSE;
      valid_ = true;
    } else {
      tarn_log(LOG_ERROR, function, "Could not set security descriptor: %s", windows_error_text(0));
    }
  }
  ~owner_attributes() { release(); }
  owner_attributes(const owner_attributes&) = delete;
  owner_attributes& operator=(const owner_attributes&) = delete;

  SECURITY_ATTRIBUTES* get() { return valid_ ? &attributes_ : nullptr; }

  // Releases the SID once the creating call is done.
  void release() {
    last_error_keeper keep;
    valid_ = false;
    sid_.reset();
  }

 private:
  local_memory sid_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool valid_ = false;
};

// The full form of a relative directory path, taken against the working
// directory: the existence test of check_dir resolves it there, and so do the
// extraction and the INF that follow, so the creation must too.
int create_relative_dir(const char* path, const WCHAR* wide_path, SECURITY_ATTRIBUTES* attributes, int* created) {
  const char* const function = "check_dir";
  std::unique_ptr<WCHAR, free_deleter> full(static_cast<WCHAR*>(std::calloc(MAX_PATH, sizeof(WCHAR))));
  if (!full) {
    tarn_log(LOG_ERROR, function, "Could not allocate buffer to convert relative path");
    return TARN_ERR_RESOURCE;
  }
  DWORD n = GetFullPathNameW(wide_path, MAX_PATH, full.get(), nullptr);
  if (n == 0) {
    tarn_log(LOG_ERROR, function, "Unable to create directory '%s' (%s)", path, windows_error_text(0));
    return TARN_ERR_ACCESS;
  }
  if (n >= MAX_PATH) {  // never cut: a cut path names another directory
    tarn_log(LOG_ERROR, function, "Directory name '%s' is too long", path);
    return TARN_ERR_INVALID_PARAM;
  }
  *created = SHCreateDirectoryExW(nullptr, full.get(), attributes);
  return TARN_SUCCESS;
}

}  // namespace

PSID GetSid() {
  const char* const function = "GetSid";
  kernel_handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
    tarn_log(LOG_ERROR, function, "OpenProcessToken failed: %s", windows_error_text(0));
    return nullptr;
  }
  DWORD size = 0;
  if (GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size)) return nullptr;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    tarn_log(LOG_ERROR, function, "GetTokenInformation (pre) failed: %s", windows_error_text(0));
    return nullptr;
  }
  std::unique_ptr<BYTE, free_deleter> info(static_cast<BYTE*>(std::calloc(size, 1)));
  if (!info) return nullptr;
  if (!GetTokenInformation(token.get(), TokenUser, info.get(), size, &size)) {
    tarn_log(LOG_ERROR, function, "GetTokenInformation (real) failed: %s", windows_error_text(0));
    return nullptr;
  }
  // The round trip through the string form yields a copy on the local heap.
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(info.get())->User.Sid, &text)) {
    tarn_log(LOG_ERROR, function, "Unable to convert SID to string: %s", windows_error_text(0));
    return nullptr;
  }
  local_memory text_block(text);
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(text, &sid)) {
    tarn_log(LOG_ERROR, function, "Unable to convert string back to SID: %s", windows_error_text(0));
    return nullptr;
  }
  return sid;
}

int check_dir(const char* path) {
  const char* const function = "check_dir";
  if (!path) return TARN_ERR_INVALID_PARAM;
  wide_ptr wide_path(utf8_to_wide(path));
  if (!wide_path) return TARN_ERR_RESOURCE;

  // A quoted path is tested without its quotes; everything else uses it as given.
  wstring_t tested(wide_path.get());
  if (tested.size() >= 2 && tested.front() == WCHAR('"') && tested.back() == WCHAR('"'))
    tested = tested.substr(1, tested.size() - 2);
  DWORD attributes = GetFileAttributesW(tested.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TARN_SUCCESS;
    tarn_log(LOG_ERROR, function, "'%s' is a file, not a directory", path);
    return TARN_ERR_ACCESS;
  }
  DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    tarn_log(LOG_ERROR, function, "Unable to read file attributes %s", windows_error_text(0));
    return TARN_ERR_ACCESS;
  }

  owner_attributes security(function);
  int created = SHCreateDirectoryExW(nullptr, wide_path.get(), security.get());
  if (created == ERROR_BAD_PATHNAME) {
    int r = create_relative_dir(path, wide_path.get(), security.get(), &created);
    if (r != TARN_SUCCESS) return r;
  }
  security.release();

  if (created == ERROR_SUCCESS) return TARN_SUCCESS;
  if (created == ERROR_FILENAME_EXCED_RANGE) {
    tarn_log(LOG_ERROR, function, "Directory name '%s' is too long", path);
    return TARN_ERR_INVALID_PARAM;
  }
  // SHCreateDirectoryExW's result is the last error it leaves.
  tarn_log(LOG_ERROR, function, "Unable to create directory '%s' (%s)", path,
           windows_error_text(static_cast<DWORD>(created)));
  return TARN_ERR_ACCESS;
}

FILE* fopen_as_userU(const char* path, const char* mode) {
  if (!path || !mode || !*mode) return nullptr;
  DWORD access = 0;
  for (const char* c = mode; *c; ++c) {
    if (*c == 'r') access |= GENERIC_READ;
    if (*c == 'w') access |= GENERIC_WRITE;
  }
  if (!(access & GENERIC_WRITE)) return nullptr;  // only ever creates files for writing
  // "x", as in C11: a file that exists already is left alone and the call fails.
  const bool exclusive = std::strchr(mode, 'x') != nullptr;
  std::string stream_mode;
  for (const char* c = mode; *c; ++c)
    if (*c != 'x') stream_mode += *c;
  wide_ptr wide_path(utf8_to_wide(path));
  if (!wide_path) return nullptr;

  owner_attributes security("fopen_as_userU");
  HANDLE file = CreateFileW(wide_path.get(), access, FILE_SHARE_READ, security.get(),
                            exclusive ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  security.release();
  if (file == INVALID_HANDLE_VALUE) return nullptr;

  // Binary descriptor: the bytes reach the file exactly as written, whatever the mode says.
  int flags = ((access & GENERIC_READ) ? _O_RDWR : _O_WRONLY) | _O_BINARY;
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags);
  if (fd == -1) {
    last_error_keeper keep;
    CloseHandle(file);
    return nullptr;
  }
  FILE* stream = _fdopen(fd, stream_mode.c_str());
  if (!stream) _close(fd);  // closes the file with it
  return stream;
}

void remove_unfinished_file(const char* path) {
  last_error_keeper keep;
  wide_ptr wide_path(utf8_to_wide(path));
  if (wide_path) DeleteFileW(wide_path.get());
}
