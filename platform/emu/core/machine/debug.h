// Debug channels of the emulation, after Wine's: EMU_DEBUG=+kernel32,+setupapi
// (or +all) turns on trace lines; err and fixme lines are always written.
// Every line starts with "emu:" so it is never taken for the product's log.
#pragma once

namespace emu {

bool trace_enabled(const char* channel);

void trace(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void err(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void fixme(const char* channel, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace emu

// An entry point or a case the emulation does not implement: a loud failure.
#define EMU_NOT_IMPLEMENTED(channel, what)                    \
  do {                                                        \
    ::emu::fixme(channel, "%s: %s not implemented", __func__, what); \
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);                 \
  } while (0)
