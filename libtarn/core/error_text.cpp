// The English text of a Windows error code, behind the code itself.
#include "libtarn/core/text.h"

namespace {

constexpr std::size_t text_size = 256;
constexpr std::size_t prefix_length = 13;  // "[0x%08lX] "

bool trailing_blank(char c) { return c == ' ' || c == '\r' || c == '\n'; }

}  // namespace

const char* windows_error_text(DWORD code) {
  static char text[text_size];
  if (code == 0) code = GetLastError();

  format_truncated(text, text_size, "[0x%08lX] ", static_cast<unsigned long>(code));
  constexpr std::size_t room = text_size - prefix_length;
  char* message = text + prefix_length;

  // Only the low 16 bits name a system message, so an HRESULT of the Win32
  // facility gives the text of its error.
  WCHAR wide_message[room] = {};
  DWORD failure = 0;
  bool ok = false;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code & 0xFFFF,
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), wide_message, room, nullptr);
  if (length == 0) {
    failure = GetLastError();
  } else if (wide_to_utf8_buffer(wide_message, message, room) == 0) {
    failure = GetLastError();
  } else {
    ok = true;
  }

  if (ok) {
    std::size_t end = prefix_length;
    while (text[end]) ++end;
    while (end > prefix_length && trailing_blank(text[end - 1])) text[--end] = '\0';
  } else if (failure == 0 || failure == ERROR_MR_MID_NOT_FOUND || failure == ERROR_MUI_FILE_NOT_LOADED) {
    format_truncated(text, text_size, "Windows error code 0x%08lX", static_cast<unsigned long>(code));
  } else {
    format_truncated(text, text_size, "Windows error code 0x%08lX (FormatMessage error code 0x%08lX)",
                     static_cast<unsigned long>(code), static_cast<unsigned long>(failure));
  }
  text[text_size - 1] = '\0';

  SetLastError(code);
  return text;
}
