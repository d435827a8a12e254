// The installer program's side of the installer pipe.
#include "protocol/installer_pipe.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/unique_handle.h"

HANDLE pipe_handle = INVALID_HANDLE_VALUE;

BOOL pipe_open() {
  HANDLE pipe = CreateFileA(INSTALLER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT |
                                SECURITY_IDENTIFICATION,
                            nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return FALSE;
  pipe_handle = pipe;
  return TRUE;
}

void pipe_close() {
  file_handle(std::exchange(pipe_handle, INVALID_HANDLE_VALUE)).reset();
}

namespace {

DWORD WINAPI flush_pipe(void* pipe) {
  FlushFileBuffers(static_cast<HANDLE>(pipe));
  return 0;
}

}  // namespace

// FlushFileBuffers returns once the reader has taken everything, but has no
// time-out of its own: it runs on a thread of its own, which the process's
// end ends when the tool never reads.
bool pipe_wait_until_read(DWORD timeout_ms) {
  if (pipe_handle == INVALID_HANDLE_VALUE) return true;
  kernel_handle flusher(CreateThread(nullptr, 0, flush_pipe, pipe_handle, 0, nullptr));
  if (!flusher) return false;
  return WaitForSingleObject(flusher.get(), timeout_ms) == WAIT_OBJECT_0;
}

BOOL pipe_send(const void* message, DWORD length) {
  if (pipe_handle == INVALID_HANDLE_VALUE) return FALSE;
  return pipe_write_message(pipe_handle, message, length);
}

void pipe_send_code(std::uint8_t code) { pipe_send(&code, 1); }

namespace {

// A text cut to 254 characters, sent as one message of `code`.
void send_text(std::uint8_t code, const char* format, va_list args) {
  if (pipe_handle == INVALID_HANDLE_VALUE) return;
  // Zeroed, so that a failed formatting sends no stale bytes.
  char message[PIPE_PRINT_MESSAGE_SIZE] = {};
  message[0] = static_cast<char>(code);
  int n = std::vsnprintf(message + 1, sizeof(message) - 1, format, args);
  std::size_t text_length = sizeof(message) - 2;
  if (n >= 0 && static_cast<std::size_t>(n) < text_length) text_length = static_cast<std::size_t>(n);
  pipe_send(message, static_cast<DWORD>(text_length + 2));
}

}  // namespace

void pipe_log(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send_text(PIPE_MSG_PRINT, format, args);
  va_end(args);
}

void pipe_warn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  send_text(PIPE_MSG_WARNING, format, args);
  va_end(args);
}

int pipe_request(std::uint8_t code, char (&buffer)[PIPE_REPLY_BUFFER_SIZE]) {
  kernel_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) {
    pipe_log("failed to create overlapped");
    return -1;
  }
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.get();
  int result = -1;
  // The read is started before the request goes out, so that the reply
  // cannot be missed.
  DWORD count = 0;
  if (ReadFile(pipe_handle, buffer, sizeof(buffer), &count, &overlapped)) {
    pipe_log("received unexpected data");
  } else if (GetLastError() != ERROR_IO_PENDING) {
    pipe_log("failure to initiate read (%d)", static_cast<int>(GetLastError()));
  } else {
    pipe_send_code(code);
    DWORD wait = WaitForSingleObject(event.get(), 5000);
    if (wait == WAIT_OBJECT_0 && GetOverlappedResult(pipe_handle, &overlapped, &count, FALSE)) {
      result = static_cast<int>(count);
    } else if (wait == WAIT_OBJECT_0 && GetLastError() == ERROR_MORE_DATA) {
      // A reply longer than the buffer: it is cut by req_id.
      result = static_cast<int>(count);
    } else {
      DWORD error = GetLastError();
      if (wait == WAIT_TIMEOUT)
        pipe_log("message request: timed out");
      else
        pipe_log("read error: %d", static_cast<int>(error));
      // No late reply may land in the buffer or the record once they are
      // given back: cancel the read and wait until it has stopped.
      if (wait != WAIT_OBJECT_0) {
        CancelIo(pipe_handle);
        GetOverlappedResult(pipe_handle, &overlapped, &count, TRUE);
      }
    }
  }
  return result;
}

const char* req_id(int id) {
  static char replies[3][PIPE_REPLY_BUFFER_SIZE];
  static const char* const names[3] = {"device_id", "hardware_id", "user_sid"};
  if (id < PIPE_MSG_GET_DEVICE_ID || id > PIPE_MSG_GET_USER_SID) {
    pipe_log("req_id: unknown ID requested");
    return nullptr;
  }
  int index = id - PIPE_MSG_GET_DEVICE_ID;
  char(&reply)[PIPE_REPLY_BUFFER_SIZE] = replies[index];
  std::memset(reply, 0, sizeof(reply));
  int received = pipe_request(static_cast<std::uint8_t>(id), reply);
  if (received <= 0) {
    pipe_log("failed to read %s", names[index]);
    return nullptr;
  }
  reply[sizeof(reply) - 1] = '\0';
  pipe_log("got %s: '%s'", names[index], reply);
  return reply[0] ? reply : nullptr;
}
