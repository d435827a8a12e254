// Framing shared by both ends of the installer pipe.
#include "protocol/pipe_protocol.h"

#include "common/last_error.h"
#include "common/unique_handle.h"

BOOL pipe_write_message(HANDLE pipe, const void* data, DWORD length) {
  // Both ends are opened for overlapped I/O, where a write needs a record of
  // its own; it may pend when the reader's buffer is full.
  kernel_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return FALSE;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  DWORD written = 0;
  BOOL ok = WriteFile(pipe, data, length, &written, &overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(event.get(), PIPE_WRITE_TIMEOUT_MS) != WAIT_OBJECT_0) CancelIo(pipe);
    // Waits for the completion or the cancellation alike: after it the
    // record is no longer in use.
    ok = GetOverlappedResult(pipe, &overlapped, &written, TRUE);
  }
  last_error_keeper keep;  // the caller sees the write's error, not the close's
  event.reset();
  return ok && written == length;
}
