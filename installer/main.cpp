// The installer program: started elevated by the tool in the driver package
// directory with the INF name as its argument, it asks the tool which device
// to serve, forces the package onto it (or stages the package when the
// device is absent), and reports the outcome as its status.
#include <cstdio>

#include "common/system_library.h"
#include "installer/end_sequence.h"
#include "installer/install_flow.h"
#include "installer/system_dlls.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"
#include "tarn_error.h"

int main(int argc, char** argv) {
  restrict_dll_search_to_system32();
  if (!pipe_open()) {
    std::printf("This application can not be run from the command line.\n");
    std::printf("Please use your initial installer application if you want to install the driver.\n");
    return TARN_ERR_NOT_SUPPORTED;
  }
  int status = end_installation(run_installation(argc, argv));
  release_dlls();
  return status;
}
