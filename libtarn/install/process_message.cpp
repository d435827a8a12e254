// What the tool does with each message of the installer program.
#include "libtarn/install/pipe_server.h"

#include <cstring>

#include "common/unique_handle.h"
#include "libtarn/core/log.h"
#include "libtarn/package/user_files.h"

// Acts on one pipe message at a time, by the state the installation has put in pipe_state. In
// filter mode the bytes are plain console text and are logged; otherwise the first byte selects
// the action: log a text, answer a request on the same pipe, change the read time-out or deliver
// the final status. A non-zero return ends the installation with that value, so requests and log
// texts return 0.
tool_pipe_state pipe_state;

namespace {

const char* const function = "process_message";

// Sends the text without its terminator; the message length marks its end. An absent value goes
// out as a single zero byte, so the requester still gets an answer.
void reply(const char* value, const char* request_line, const char* empty_line, int empty_level) {
  tarn_log(LOG_DEBUG, function, "%s", request_line);
  // An empty value would be a message of no bytes, which the installer
  // never receives: it is absent as far as the reply goes.
  if (value && *value) {
    pipe_write_message(pipe_state.pipe_handle, value, static_cast<DWORD>(std::strlen(value)));
  } else {
    tarn_log(empty_level, function, "%s", empty_line);
    const char empty = 0;
    pipe_write_message(pipe_state.pipe_handle, &empty, 1);
  }
}

// Both the SID and its text are freed on return, which is why the text is sent while `owned` is in
// scope.
void reply_user_sid() {
  local_memory sid(GetSid());
  char* text = nullptr;
  if (sid && ConvertSidToStringSidA(sid.get(), &text)) {
    local_memory owned(text);
    pipe_write_message(pipe_state.pipe_handle, text, static_cast<DWORD>(std::strlen(text)));
    return;
  }
  tarn_log(LOG_WARNING, function, "No user_sid - sending empty string");
  const char empty = 0;
  pipe_write_message(pipe_state.pipe_handle, &empty, 1);
}

}  // namespace

int process_message(char* buffer, DWORD length) {
  if (length == 0) return TARN_ERR_INVALID_PARAM;
  if (!pipe_state.current_device) {
    tarn_log(LOG_ERROR, function, "Program assertion failed - no current device");
    return TARN_ERR_NOT_FOUND;
  }
  // A text is never read past the message, even when its sender left out
  // the terminator.
  buffer[length] = '\0';
  if (pipe_state.filter_mode) {
    tarn_log(LOG_INFO, "install-filter", "%s", buffer);
    return 0;
  }
  const tarn_device& device = *pipe_state.current_device;
  switch (static_cast<signed char>(buffer[0])) {
    case PIPE_MSG_PRINT:
    case PIPE_MSG_WARNING:
    case PIPE_MSG_SYSLOG: {
      bool print = buffer[0] != PIPE_MSG_SYSLOG;
      if (length < 2) {
        tarn_log(LOG_ERROR, function, print ? "Print_message: no data" : "Syslog_message: no data");
        return TARN_ERR_NOT_FOUND;
      }
      tarn_log(buffer[0] == PIPE_MSG_WARNING ? LOG_WARNING : LOG_DEBUG, print ? "installer process" : "syslog", "%s",
               buffer + 1);
      return 0;
    }
    case PIPE_MSG_GET_DEVICE_ID:
      reply(device.device_id, "Got request for device_id", "No device_id - sending empty string", LOG_DEBUG);
      return 0;
    case PIPE_MSG_GET_HARDWARE_ID:
      reply(device.hardware_id, "Got request for hardware_id", "No hardware_id - sending empty string",
            LOG_DEBUG);
      return 0;
    case PIPE_MSG_GET_USER_SID:
      reply_user_sid();
      return 0;
    case PIPE_MSG_TIMEOUT_INFINITE:
      tarn_log(LOG_DEBUG, function, "Switching timeout to infinite");
      pipe_state.read_timeout_ms = INFINITE;
      return 0;
    case PIPE_MSG_TIMEOUT_FINITE:
      tarn_log(LOG_DEBUG, function, "Switching timeout back to finite");
      pipe_state.read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
      return 0;
    case PIPE_MSG_STATUS:
      if (length < 2) {
        tarn_log(LOG_ERROR, function, "Set status: no data");
        return TARN_ERR_NOT_FOUND;
      }
      return static_cast<signed char>(buffer[1]);
    case PIPE_MSG_COMPLETED:
      tarn_log(LOG_DEBUG, function, "Installer process completed");
      return 0;
    default:
      tarn_log(LOG_ERROR, function, "Unrecognized installer message");
      return TARN_ERR_NOT_FOUND;
  }
}
