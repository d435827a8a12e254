// The installer program: started elevated by the tool in the driver package
// directory with the INF name as its argument, it asks the tool which device
// to serve, forces the package onto it (or stages the package when the
// device is absent), and reports the outcome as its status.
#include <cstdio>

#include "installer/install_flow.h"
#include "installer/restore_policy.h"
#include "installer/syslog_relay.h"
#include "installer/system_dlls.h"
#include "libtarn/core/system_library.h"
#include "libtarn/libtarn.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"

int main(int argc, char** argv) {
  restrict_dll_search_to_system32();
  if (!pipe_open()) {
    std::printf("This application can not be run from the command line.\n");
    std::printf("Please use your initial installer application if you want to install the driver.\n");
    return TARN_ERR_NOT_SUPPORTED;
  }
  int status = run_installation(argc, argv);

  pipe_send_code(PIPE_MSG_COMPLETED);
  const char status_message[2] = {static_cast<char>(PIPE_MSG_STATUS), static_cast<char>(status)};
  pipe_send(status_message, sizeof(status_message));
  set_restore_point_policy(false);
  Sleep(1000);  // the relay's last pass
  // A relay that did not end keeps the pipe: it must never write to a
  // closed (or reused) handle. The process ends it.
  if (stop_syslog_relay()) pipe_close();
  release_dlls();
  return status;
}
