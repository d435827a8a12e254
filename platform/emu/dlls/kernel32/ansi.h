// Names that the A functions take in the ANSI code page, for their W work.
#pragma once

#include <string>

#include <windows.h>

namespace emu {

// False (the last error set by MultiByteToWideChar) when `text` does not
// convert. ASCII is taken as it is; beyond it the ANSI code page decides.
inline bool ansi_to_wide(const char* text, std::u16string* wide) {
  wide->clear();
  const char* p = text;
  for (; *p && static_cast<unsigned char>(*p) < 0x80; ++p) *wide += static_cast<char16_t>(*p);
  if (!*p) return true;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return false;
  wide->assign(static_cast<std::size_t>(n), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide->data(), n) != n) return false;
  wide->resize(static_cast<std::size_t>(n - 1));
  return true;
}

}  // namespace emu
