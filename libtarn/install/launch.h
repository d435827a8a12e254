// Choosing and starting the program an installation runs: the installer
// program of the host's architecture, or the libusb-win32 filter installer.
#pragma once

#include "common/unique_handle.h"
#include "libtarn/libtarn.h"

struct child_process {
  kernel_handle process;
  kernel_handle thread;  // none when the shell started it
  file_handle output;    // filter mode: the child's end for its console output
};

// Starts the program for `device` from `directory` (steps of choice, path,
// existence test and launch), logging as install_driver_internal. On
// success `child` holds the process; otherwise the result code.
int launch_child(const tarn_device& device, const char* directory, const char* inf_name, bool filter_mode,
                 child_process* child);
