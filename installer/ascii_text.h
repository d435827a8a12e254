// Device IDs, INF names and the lines this program looks for are ASCII:
// compared and lowered here without regard to case or locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string text) {
  for (char& c : text) c = ascii_lower_char(c);
  return text;
}

// Whether `a` and `b` are the same text but for the case of ASCII letters.
inline bool same_ascii_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}
