// Truncating formatting into fixed buffers.
#include "libtarn/core/text.h"

#include <cstdarg>
#include <cstdio>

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
