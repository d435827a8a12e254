// The installer program's end of the installer pipe: its only logging
// channel, and how it asks the tool for the device and the user.
#pragma once

#include <cstdint>

#include "common/compiler.h"
#include "protocol/pipe_protocol.h"

// The client end; INVALID_HANDLE_VALUE until pipe_open succeeds.
extern HANDLE pipe_handle;

// Opens the client end, for identification only: the tool on the other end
// cannot act as this elevated program. FALSE with the last error of the open.
BOOL pipe_open();
// Closes the client end (the tool's read loop then sees the pipe break).
void pipe_close();

// Waits until the tool has read everything sent so far, or has closed its
// end, for at most `timeout_ms`. False when the wait was cut short: a
// thread may then still wait on the pipe, which must stay open.
bool pipe_wait_until_read(DWORD timeout_ms);

// Sends `length` bytes as one message (the status and the setup-log lines are
// built by their senders). Nothing is sent while the pipe is not open.
BOOL pipe_send(const void* message, DWORD length);

// Sends a one-byte message (PIPE_MSG_TIMEOUT_INFINITE, _FINITE, _COMPLETED).
void pipe_send_code(std::uint8_t code);

// Formats a text, cut to 254 characters, and sends it as PIPE_MSG_PRINT;
// dropped while the pipe is not open.
void pipe_log(const char* format, ...) TARN_PRINTF_FORMAT(1, 2);
// The same as PIPE_MSG_WARNING: something the user is to see although the
// installation goes on (the tool logs it as a warning).
void pipe_warn(const char* format, ...) TARN_PRINTF_FORMAT(1, 2);

// Sends the request `code` and waits up to 5 s for the reply in `buffer`.
// Returns the number of bytes received, or -1 (the reason is logged).
int pipe_request(std::uint8_t code, char (&buffer)[PIPE_REPLY_BUFFER_SIZE]);

// Asks for one identifier: PIPE_MSG_GET_DEVICE_ID, _GET_HARDWARE_ID or
// _GET_USER_SID. Returns the text, or none when it could not be had or the
// tool has none. The text stays valid for the rest of the run (until the
// same identifier is asked for again).
const char* req_id(int id);
