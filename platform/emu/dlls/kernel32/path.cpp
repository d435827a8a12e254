// GetFullPathNameW (kernel32) on emulated paths.
//
// "C:\..." paths stay Windows paths ("\" separators, "." and ".." resolved),
// and so do root-relative ones ("\x") on a drive of the machine; host absolute
// paths ("/tmp/x") and relative ones (joined with the host working
// directory) come out as normalized host paths with "/". Both "\" and "/"
// separate on the way in. A device name ("con.inf") is the device
// ("\\.\con"), as Windows gives it.
#include <windows.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/files/files.h"
#include "core/files/paths.h"
#include "core/machine/debug.h"
#include "core/machine/text.h"

namespace {

bool separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool drive_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// `rest` with "." and ".." resolved (".." stops at the root) and empty
// components dropped, joined with `sep`.
std::u16string normalize(std::u16string_view rest, char16_t sep) {
  std::vector<std::u16string_view> parts;
  std::size_t i = 0;
  while (i <= rest.size()) {
    std::size_t j = i;
    while (j < rest.size() && !separator(rest[j])) ++j;
    std::u16string_view part = rest.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  return out;
}

// The device the last component names, as written ("con" of "x\con.inf"),
// or "".
std::u16string device_name(std::u16string_view path) {
  std::size_t end = path.size();
  while (end > 0 && separator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !separator(path[start - 1]) && path[start - 1] != u':') --start;
  std::u16string_view last = path.substr(start, end - start);
  if (emu::device_of(last) == emu::Device::none) return u"";
  last = last.substr(0, last.find(u'.'));
  while (!last.empty() && last.back() == u' ') last.remove_suffix(1);
  return std::u16string(last);
}

}  // namespace

extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string_view path(lpFileName, emu::wide_length(lpFileName));
  if (path.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::u16string root, rest;
  char16_t sep;
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    EMU_NOT_IMPLEMENTED("kernel32", "UNC and device paths");
    return 0;
  } else if (path.size() >= 2 && drive_letter(path[0]) && path[1] == u':') {
    if (path.size() == 2 || !separator(path[2])) {
      EMU_NOT_IMPLEMENTED("kernel32", "paths relative to a drive's current directory");
      return 0;
    }
    sep = u'\\';
    root = std::u16string(path.substr(0, 2)) + u'\\';
    rest = path.substr(3);
  } else if (char letter = path[0] == u'\\' ? emu::current_drive() : 0) {
    sep = u'\\';
    root = std::u16string(1, static_cast<char16_t>(letter - 'a' + 'A')) + u":\\";
    rest = path.substr(1);
  } else if (separator(path[0])) {
    sep = u'/';
    root = u"/";
    rest = path.substr(1);
  } else {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return 0;
    }
    sep = u'/';
    root = u"/";
    rest = emu::to_wide(cwd.string()) + u'/' + std::u16string(path);
  }
  std::u16string full = root + normalize(rest, sep);
  if (std::u16string device = device_name(path); !device.empty()) full = u"\\\\.\\" + device;
  // A trailing separator stays, as on Windows.
  if (separator(path.back()) && full.size() > root.size()) full += sep;

  DWORD length = static_cast<DWORD>(full.size());
  if (!lpBuffer || nBufferLength <= length) return length + 1;
  full.copy(lpBuffer, full.size());
  lpBuffer[length] = 0;
  if (lpFilePart) {
    std::size_t last = full.find_last_of(sep);
    *lpFilePart = last + 1 < full.size() ? lpBuffer + last + 1 : nullptr;
  }
  return length;
}
