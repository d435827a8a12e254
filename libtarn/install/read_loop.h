// Serving the launched program over the installer pipe until the result of
// the installation is known.
#pragma once

#include "platform/win32.h"

// Reads messages from `pipe` (overlapped, with `event`) and hands each to
// process_message, while watching `process` and the inactivity time-out.
// Only a client whose process id is `client_pid` is served. Returns the
// installation's result; no read is left pending.
int serve_child(HANDLE pipe, HANDLE event, HANDLE process, DWORD client_pid);
