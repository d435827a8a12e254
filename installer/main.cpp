// Placeholder for the installer program: it installs nothing. It stands in
// the package (installer_x86.exe, installer_x64.exe) until the real
// installer program is built here, and says so: to the tool that started
// it, over the installer pipe, or on its console when run by hand.
#include <cstdio>

#include "libtarn/libtarn.h"
#include "protocol/installer_pipe.h"

int main(int argc, char** argv) {
  if (!pipe_open()) {
    std::printf("usage: %s <inf_name>\n", argc > 0 && argv[0] ? argv[0] : "installer");
    std::printf("(placeholder installer program: it installs nothing)\n");
    return TARN_ERR_NOT_SUPPORTED;
  }
  pipe_log("placeholder installer program: it installs nothing");
  const char status[2] = {static_cast<char>(PIPE_MSG_STATUS), static_cast<char>(TARN_ERR_NOT_SUPPORTED)};
  pipe_send(status, sizeof(status));
  pipe_close();
  return TARN_ERR_NOT_SUPPORTED;
}
