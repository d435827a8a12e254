// The setup-log relay: a thread that follows the system's setup log while
// the installation runs and sends each new line to the tool.
#pragma once

#include "platform/win32.h"

// Manual-reset events shared with the main thread: the relay sets the first
// once it follows a log; the main thread sets the second to stop it.
extern HANDLE syslog_ready_event;
extern HANDLE syslog_stop_event;

// Sends each complete line of `buffer` (`length` bytes, writable, with a
// terminator after them) and returns how many bytes that consumed: the
// offset of the unfinished rest, or of a line "<ins>", which Windows is
// still writing.
DWORD relay_log_lines(char* buffer, DWORD length);

// The thread body; follows the first setup log that opens.
DWORD WINAPI syslog_reader_thread(void* unused);

// Starts the relay and waits up to two seconds for it to be ready; on failure
// reports it and leaves the installation to go on without a relay.
void start_syslog_relay();

// Stops the relay and waits for it to end, so that the pipe can be closed
// after it: the relay first sends what the log holds at the stop, and is
// waited for as long as it sends. False when it did not end: the pipe must
// then stay open.
bool stop_syslog_relay();
