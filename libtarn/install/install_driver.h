// One installation: the elevated installer program (or the libusb-win32
// filter installer) started in the package directory and served over the
// installer pipe until it reports its result.
#pragma once

#include "libtarn/libtarn.h"

// The argument record of install_driver_internal.
struct install_params {
  tarn_device* device;            // required
  const char* path;               // the package directory; none or empty: TEMP
  const char* inf_name;           // file name only; required
  tarn_install_options* options;  // may be none
};

// The installation itself, holding the machine-wide installation mutex; the
// signature of a worker the progress window can run on its own thread.
int install_driver_internal(void* params);
