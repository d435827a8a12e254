// What the tokenizer needs from the rest of the library, for the fuzz build:
// the log is dropped (messages are not what is fuzzed), the resource store
// holds no template, and the few file calls of the template reader are
// served straight by the host (a handle is a descriptor), so that the fuzz
// build needs no emulated machine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/package/resource_table.h"
#include "platform/win32.h"

void tarn_log(int, const char*, const char*, ...) {}

const resource* find_template(const char*) { return nullptr; }

// The fuzz paths are ASCII.
WCHAR* utf8_to_wide(const char* text) {
  std::string bytes(text);
  auto* wide = static_cast<WCHAR*>(std::calloc(bytes.size() + 1, sizeof(WCHAR)));
  for (std::size_t i = 0; wide && i < bytes.size(); ++i) wide[i] = static_cast<unsigned char>(bytes[i]);
  return wide;
}

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  std::string path;
  for (const WCHAR* c = name; *c; ++c) path += static_cast<char>(*c);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return INVALID_HANDLE_VALUE;
  }
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd));
}

extern "C" DWORD WINAPI GetFileType(HANDLE file) {
  struct stat st;
  if (::fstat(static_cast<int>(reinterpret_cast<intptr_t>(file)), &st) != 0) return FILE_TYPE_UNKNOWN;
  return S_ISREG(st.st_mode) ? FILE_TYPE_DISK : FILE_TYPE_PIPE;
}

extern "C" BOOL WINAPI CloseHandle(HANDLE file) {
  return ::close(static_cast<int>(reinterpret_cast<intptr_t>(file))) == 0;
}

extern "C" int _open_osfhandle(intptr_t file, int) { return static_cast<int>(file); }
extern "C" FILE* _fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }
extern "C" int _close(int fd) { return ::close(fd); }
