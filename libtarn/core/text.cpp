// UTF-8 <-> UTF-16 conversions, wide-string length and truncating formatting.
#include "libtarn/core/text.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Both conversions: ask for the size including the terminator, allocate it
// zeroed, convert, and accept only a second pass of exactly that size.
WCHAR* to_wide(const char* text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  // With length -1 the size counts the terminator, so 1 means an empty text and 0 a failed
  // conversion; both give none.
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
  // Handled here because to_wide takes a size of 1, a lone terminator, as nothing to convert and
  // would give none.
  if (!*text) return static_cast<WCHAR*>(std::calloc(1, sizeof(WCHAR)));
  return to_wide(text);
}

WCHAR* utf8_to_wide_nonempty(const char* text) {
  if (!text) return nullptr;
  return to_wide(text);
}

char* wide_to_utf8(const WCHAR* text) {
  // The first character is read without a null test, so the caller must pass a text.
  if (!*text) return static_cast<char*>(std::calloc(1, 1));
  return to_utf8(text);
}

std::size_t wide_length(const WCHAR* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

int format_truncated(char* buffer, std::size_t size, const char* format, ...) {
  if (!buffer || size == 0) return -1;
  std::va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  buffer[size - 1] = '\0';
  // After an encoding error the buffer is emptied, so no partial text is left in it.
  if (n < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // n is the full length without the terminator: with size 8, 7 characters fit and return 7, while
  // 8 are cut to 7 and return -1.
  return static_cast<std::size_t>(n) < size ? n : -1;
}
