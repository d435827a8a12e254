// The library's log. No lock: the three writes of a line are separate, so
// lines of two threads may interleave, as they always have.
#include "libtarn/core/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<int> log_threshold{LOG_INFO};

const char* level_label(int level) {
  switch (level) {
    case LOG_DEBUG: return "debug";
    case LOG_INFO: return "info";
    case LOG_WARNING: return "warning";
    case LOG_ERROR: return "error";
    default: return "unknown";
  }
}

}  // namespace

extern "C" int tarn_set_log_level(int level) {
  log_threshold.store(level, std::memory_order_relaxed);
  return 0;
}

void tarn_log(int level, const char* function, const char* format, ...) {
  if (level < log_threshold.load(std::memory_order_relaxed)) return;
  std::FILE* stream = level == LOG_INFO ? stdout : stderr;
  std::fprintf(stream, "libtarn:%s [%s] ", level_label(level), function);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stream, format, args);
  va_end(args);
  std::fputs("\n", stream);
}

void log_missing_function(const char* caller, const char* text) { tarn_log(LOG_ERROR, caller, "%s", text); }
