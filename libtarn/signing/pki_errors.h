// English texts of cryptography error codes for log messages.
#pragma once

#include "platform/win32.h"

// The text of `code` (0: the thread's last error). Read-only; valid until the
// next call, since unknown cryptography codes share one process-wide buffer.
const char* GetPkiErrorText(DWORD code);
