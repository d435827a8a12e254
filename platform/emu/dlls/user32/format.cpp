// wsprintfA (user32).
//
// Windows' wsprintf writes at most 1024 characters including the terminator
// and returns the number stored without it, or 1024 when it had to cut the
// text (as Wine answers). The conversions emulated are
// the ones the product uses: %d %i %u %x %X %s %c and %%, with the flags
// '-', '#', '0', a width, a precision, and 'l' on the integer conversions.
// Within that subset C's vsnprintf formats exactly as wsprintf does, so the
// work is delegated to it; any other conversion fails loudly (FIXME).
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/machine/debug.h"

namespace {

constexpr int wsprintf_limit = 1024;

// The first conversion of `format` outside the subset, or null.
const char* unsupported_conversion(const char* format) {
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    const char* start = p++;
    while (*p == '-' || *p == '#' || *p == '0') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    bool is_long = *p == 'l';
    if (is_long) ++p;
    switch (*p) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        break;
      case 's':
      case 'c':
        if (is_long) return start;
        break;
      case '%':
        if (p != start + 1) return start;
        break;
      default:
        return start;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" int WINAPIV wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  if (!buffer || !format) {
    emu::err("user32", "wsprintfA(%p, %p)", static_cast<void*>(buffer), static_cast<const void*>(format));
    return 0;
  }
  if (const char* bad = unsupported_conversion(format)) {
    emu::fixme("user32", "wsprintfA: conversion at \"%.16s\" not emulated", bad);
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    buffer[0] = '\0';
    return 0;
  }
  va_list args;
  va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(buffer, wsprintf_limit, format, args);
#pragma GCC diagnostic pop
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return n < wsprintf_limit ? n : wsprintf_limit;
}
