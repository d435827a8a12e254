#include "installer/end_sequence.h"

#include "installer/restore_policy.h"
#include "installer/syslog_relay.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"
#include "protocol/pipe_protocol.h"

namespace {

// The tool reads all the time; one that has taken nothing for its own
// inactivity time-out has stopped serving.
constexpr DWORD read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;

}  // namespace

int end_installation(int status) {
  // The policy and the relay go first, so that none of their lines comes
  // after the status, which ends the tool's reading when it is not 0. The
  // installation and the restore have put the policy back already; a run
  // that ended before either (a restore without a hardware ID) has not.
  set_restore_point_policy(false);
  bool relay_ended = stop_syslog_relay();
  pipe_send_code(PIPE_MSG_COMPLETED);
  const char status_message[2] = {static_cast<char>(PIPE_MSG_STATUS), static_cast<char>(status)};
  pipe_send(status_message, sizeof(status_message));
  bool read = pipe_wait_until_read(read_timeout_ms);
  // A relay or a wait that did not end still uses the pipe: the process's
  // end closes it.
  if (relay_ended && read) pipe_close();
  return status;
}
