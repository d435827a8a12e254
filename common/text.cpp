// UTF-8 <-> UTF-16 conversions and the ASCII text helpers.
#include "common/text.h"

#include <climits>
#include <cstring>

namespace {

int clamp_size(std::size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

// Both conversions: ask for the size including the terminator, allocate it
// zeroed, convert, and accept only a second pass of exactly that size.
WCHAR* to_wide(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 1) return nullptr;
  wide_ptr wide(static_cast<WCHAR*>(std::calloc(static_cast<std::size_t>(size), sizeof(WCHAR))));
  if (!wide) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.get(), size) != size) return nullptr;
  return wide.release();
}

char* to_utf8(const WCHAR* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return nullptr;
  utf8_ptr utf8(static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1)));
  if (!utf8) return nullptr;
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.get(), size, nullptr, nullptr) != size) return nullptr;
  return utf8.release();
}

}  // namespace

WCHAR* utf8_to_wide(const char* text) {
  if (!text) return nullptr;
  if (!*text) return static_cast<WCHAR*>(std::calloc(1, sizeof(WCHAR)));
  return to_wide(text);
}

WCHAR* utf8_to_wide_nonempty(const char* text) {
  if (!text) return nullptr;
  return to_wide(text);
}

char* wide_to_utf8(const WCHAR* text) {
  if (!*text) return static_cast<char*>(std::calloc(1, 1));
  return to_utf8(text);
}

int utf8_to_wide_buffer(const char* text, WCHAR* buffer, std::size_t size) {
  return MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, clamp_size(size));
}

int wide_to_utf8_buffer(const WCHAR* text, char* buffer, std::size_t size) {
  return WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, clamp_size(size), nullptr, nullptr);
}

wide_ptr utf8_to_wide_counted(const char* text, std::size_t length, std::size_t* wide_length) {
  *wide_length = 0;
  if (length > INT_MAX) return nullptr;
  const int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0);
  if (units <= 0) return nullptr;
  wide_ptr wide(static_cast<WCHAR*>(std::calloc(static_cast<std::size_t>(units), sizeof(WCHAR))));
  if (!wide || MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), wide.get(), units) != units)
    return nullptr;
  *wide_length = static_cast<std::size_t>(units);
  return wide;
}

std::string code_page_to_utf8(UINT code_page, const char* text) {
  const int wide_units = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  if (wide_units <= 1) return {};
  wstring_t wide(static_cast<std::size_t>(wide_units), WCHAR(0));
  if (MultiByteToWideChar(code_page, 0, text, -1, wide.data(), wide_units) != wide_units) return {};
  return wide_to_utf8_string(wide.c_str());
}

std::string wide_to_utf8_string(const WCHAR* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr) != length) return {};
  utf8.resize(static_cast<std::size_t>(length - 1));
  return utf8;
}

std::size_t wide_length(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

void ascii_lower(char* text) {
  for (; *text; ++text) *text = ascii_lower(*text);
}

void ascii_lower(WCHAR* text) {
  for (; *text; ++text)
    if (*text >= 'A' && *text <= 'Z') *text = static_cast<WCHAR>(*text - 'A' + 'a');
}

std::string ascii_lowered(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

char* copy_text(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

const char* last_path_component(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}
