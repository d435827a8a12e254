// What the command line decides for a run: the device record, the library's
// four option records and the front end's own settings. One process-wide
// record, filled by the parser before anything else runs; the main flow
// reads it and fills the device's identifiers when it matches a device.
#pragma once

#include "libtarn/libtarn.h"

namespace cli {

struct settings {
  tarn_device device;
  tarn_prepare_options prepare;
  tarn_install_options install;
  tarn_cert_options cert;
  tarn_list_options list;
  const char* dest_dir;
  const char* inf_name;
  const char* cert_name;  // none: no certificate to install
  int quiet;
  int extract_only;
  int force;  // install on a hub too
  int log_level;
  int list_only;  // --list: print the devices, install nothing
  int json;       // --json: the list as JSON
  int restore;    // --restore: undo what the tool did for the device
};

// The values of a run without options. Texts point into the command line
// (or are these constants); nothing is copied.
settings default_settings();

// The run's settings.
extern settings run_settings;

}  // namespace cli
