// Serving the launched program over the installer pipe until the result of
// the installation is known.
#pragma once

#include "platform/win32.h"

// Reads messages from `pipe` (overlapped, with `event`) and hands each to
// process_message, while watching `process` and the inactivity time-out,
// which also bounds, from the call on, the wait for a client to open the pipe.
// Only a client whose process id is `client_pid` is served. Returns the
// installation's result; no read is left pending.
int serve_child(HANDLE pipe, HANDLE event, HANDLE process, DWORD client_pid);

enum class child_wait { ended, cancelled, timed_out, failed };

// Waits up to `ms` for `process` to end, and watches meanwhile for a progress
// dialog that gives up on the installation (progress_cancel_event). `failed`
// leaves the wait's error as the last error.
child_wait wait_for_child(HANDLE process, DWORD ms);

// Terminates `process` and gives it a moment to be gone.
void terminate_child(HANDLE process);
