/*
 * Builds the record that a run starts from; fields not set here stay zero or null.
 */
#include "cli/settings.h"

namespace cli {

namespace {
// Static storage keeps the record's pointer to it valid throughout.
char default_desc[] = "Microsoft XBox Controller Type S";
}

settings default_settings() {
  settings s{};
  s.device.vid = 0x045E;
  s.device.pid = 0x0289;
  s.device.desc = default_desc;
  s.prepare.driver_type = TARN_DRIVER_WINUSB;
  s.list.all_devices = 1;
  s.list.include_hubs = 1;
  s.list.trim_descriptions = 1;
  s.dest_dir = "usb_driver";
  s.inf_name = "usb_device.inf";
  s.log_level = LOG_WARNING;
  return s;
}

settings run_settings = default_settings();

}  // namespace cli
