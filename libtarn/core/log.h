// The library's log: one line per message, filtered by a process-wide
// threshold. A line reads "libtarn:<label> [<function>] <text>".
#pragma once

#include "common/compiler.h"
#include "libtarn/libtarn.h"

// `function` is the library function on whose behalf the message is written.
void tarn_log(int level, const char* function, const char* format, ...) TARN_PRINTF_FORMAT(3, 4);

// A missing_function_sink (common/dll.h) that logs `text` at LOG_ERROR.
void log_missing_function(const char* caller, const char* text);
