#include "installer/end_sequence.h"

#include "installer/restore_policy.h"
#include "installer/syslog_relay.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"

namespace {

// The tool reads all the time; one that has taken nothing for its own
// inactivity time-out has stopped serving.
constexpr DWORD read_timeout_ms = 10000;

}  // namespace

int end_installation(int status) {
  // The relay goes first, so that none of its lines comes after the status,
  // which ends the tool's reading when it is not 0.
  bool relay_ended = stop_syslog_relay();
  pipe_send_code(PIPE_MSG_COMPLETED);
  const char status_message[2] = {static_cast<char>(PIPE_MSG_STATUS), static_cast<char>(status)};
  pipe_send(status_message, sizeof(status_message));
  set_restore_point_policy(false);
  bool read = pipe_wait_until_read(read_timeout_ms);
  // A relay or a wait that did not end still uses the pipe: the process's
  // end closes it.
  if (relay_ended && read) pipe_close();
  return status;
}
