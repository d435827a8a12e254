// The tool's end of the installer pipe: the state one installation shares
// with the messages it receives, and their handling.
#pragma once

#include <cstdint>

#include "libtarn/libtarn.h"
#include "protocol/pipe_protocol.h"

// Process-wide; touched only by the thread running an installation, while it
// holds the installation mutex.
struct tool_pipe_state {
  tarn_device* current_device = nullptr;  // the device being installed, or none
  int filter_mode = 0;                    // the child is the filter installer
  HANDLE pipe_handle = INVALID_HANDLE_VALUE;  // the server end, or none
  // The read loop's inactivity time-out. Finite again at the start of each
  // installation: an installer killed while it was infinite must not leave
  // the next one of the process waiting without limit.
  std::uint32_t read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
};
extern tool_pipe_state pipe_state;

// Creates the server end of the installer pipe: the first instance of the
// name, local clients only, open to the invoking user, Administrators and
// SYSTEM alone. INVALID_HANDLE_VALUE with the last error on failure.
HANDLE create_server_pipe();

// Handles one received message of `length` bytes; `buffer` has room for one
// more byte (a terminator is written there). Returns 0 to keep reading, or
// the installation's result. Replies to requests go out on the pipe.
int process_message(char* buffer, DWORD length);
