// SHCreateDirectoryExW (shell32): creates a directory and every missing
// level above it, and answers with a Windows error code (also left as the
// last error when it is not ERROR_SUCCESS).
#include <windows.h>
#include <shlobj.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "core/files/files.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/processes/security.h"

namespace fs = std::filesystem;

namespace {

// Directory paths must leave room for "\" and an 8.3 name within MAX_PATH.
constexpr std::size_t max_directory_path = MAX_PATH - 12 - 1;

int result(DWORD code) {
  if (code != ERROR_SUCCESS) SetLastError(code);
  return static_cast<int>(code);
}

}  // namespace

extern "C" int WINAPI SHCreateDirectoryExW(HWND hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa) {
  (void)hwnd;  // no confirmation UI is emulated
  if (!pszPath || !emu::fully_qualified(pszPath)) return result(ERROR_BAD_PATHNAME);
  if (emu::wide_length(pszPath) > max_directory_path) return result(ERROR_FILENAME_EXCED_RANGE);
  if (auto fault = emu::fault_error<"SHCreateDirectoryExW">()) return result(*fault);

  fs::path host;
  emu::Device device = emu::Device::none;
  if (DWORD e = emu::resolve_path(pszPath, &host, &device)) return result(e);
  if (DWORD e = emu::check_security_attributes(psa)) return result(e);
  // A device's name is taken in every directory there is.
  struct stat st;
  if (device != emu::Device::none)
    return result(::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);

  std::string text = host.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  host = text;

  if (::stat(host.c_str(), &st) == 0) return result(ERROR_ALREADY_EXISTS);  // a file as well as a directory

  // The missing levels, deepest first.
  std::vector<fs::path> missing;
  for (fs::path p = host; !p.empty(); p = p.parent_path()) {
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return result(ERROR_PATH_NOT_FOUND);
      break;
    }
    if (errno != ENOENT) return result(emu::error_from_errno(errno, p));
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    fs::path parent = it->parent_path();
    if (parent.empty()) parent = ".";
    if (!emu::host_writable(parent)) return result(ERROR_ACCESS_DENIED);
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) return result(emu::error_from_errno(errno, *it));
  }
  return result(ERROR_SUCCESS);
}
