// Paths as the Windows API takes them: UTF-8 for the library's narrow entry
// points, UTF-16 for the wide calls (the platform's WCHAR on either build).
#pragma once

#include <filesystem>
#include <string>

#include "platform/win32.h"

namespace tarn_test {

inline std::string utf8(const std::filesystem::path& p) {
  std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline wstring_t wide(const std::filesystem::path& p) {
#if defined(_WIN32)
  return p.wstring();
#else
  return p.u16string();
#endif
}

inline wstring_t wide(const std::string& ascii) { return wstring_t(ascii.begin(), ascii.end()); }

}  // namespace tarn_test
