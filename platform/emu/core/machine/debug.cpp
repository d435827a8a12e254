#include "core/machine/debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace emu {

namespace {

void write_line(const char* cls, const char* channel, const char* format, va_list args) {
  char text[1024];
  // vsnprintf stops at the buffer's end and still terminates the text, so a longer message is cut
  // to 1023 characters.
  std::vsnprintf(text, sizeof text, format, args);
  std::fprintf(stderr, "emu:%s:%s %s\n", cls, channel, text);
}

}  // namespace

bool trace_enabled(const char* channel) {
  const char* spec = std::getenv("EMU_DEBUG");
  if (!spec) return false;
  // Commas around both the list and the name make only whole entries match: "+kernel32,+setupapi"
  // becomes ",+kernel32,+setupapi,", which holds ",+setupapi," but not ",+setup,". An entry
  // without its plus sign turns nothing on.
  std::string s = std::string(",") + spec + ",";
  return s.find(",+all,") != std::string::npos || s.find(std::string(",+") + channel + ",") != std::string::npos;
}

void trace(const char* channel, const char* format, ...) {
  // Checked before the arguments are touched, so a channel that is off costs no formatting.
  if (!trace_enabled(channel)) return;
  va_list args;
  va_start(args, format);
  write_line("trace", channel, format, args);
  va_end(args);
}

void err(const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_line("err", channel, format, args);
  va_end(args);
}

void fixme(const char* channel, const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_line("fixme", channel, format, args);
  va_end(args);
}

}  // namespace emu
