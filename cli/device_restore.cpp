#include "cli/device_restore.h"

#include <cstdio>
#include <string>

#include "cli/device_table.h"
#include "common/text.h"

namespace cli {

namespace {

// The listed record of the device, in a list the caller frees; none when it
// is not plugged in. `*listed`: the list's result.
const tarn_device* find_device(const tarn_device& wanted, tarn_list_options options, tarn_device** list,
                               int* listed) {
  options.all_devices = 1;
  options.include_hubs = 1;
  *list = nullptr;
  *listed = create_list_waiting(list, &options);
  if (*listed != TARN_SUCCESS) return nullptr;
  for (const tarn_device* d = *list; d; d = d->next)
    if (same_device(wanted, *d)) return d;
  return nullptr;
}

std::string now_text(const tarn_device* d) { return d ? driver_text(*d, "no driver") : "(not plugged in)"; }

}  // namespace

bool has_tools_driver(const tarn_device& listed, int driver_type) {
  static const char* const services[] = {"WinUSB", "libusb0", "libusbK", "usbser"};
  if (driver_type < 0 || driver_type >= static_cast<int>(sizeof services / sizeof services[0])) return false;
  if (!listed.driver || !equals_ignoring_case(listed.driver, services[driver_type])) return false;
  char before[256];
  return tarn_get_previous_driver(listed.device_id, before, sizeof before) == TARN_SUCCESS;
}

int restore_device(settings& s, int run_lock) {
  tarn_device* list = nullptr;
  int listed = TARN_SUCCESS;
  const tarn_device* present = run_lock == TARN_SUCCESS ? find_device(s.device, s.list, &list, &listed) : nullptr;
  tarn_device device = s.device;
  device.device_id = present ? present->device_id : nullptr;
  char before[256] = "";
  const bool recorded = tarn_get_previous_driver(device.device_id, before, sizeof before) == TARN_SUCCESS;

  if (!s.quiet) std::printf("Restoring the driver of %04X:%04X...\n", device.vid, device.pid);
  // Refused as any run is while another one holds the machine; and a list
  // that could not be read says nothing of whether the device is there.
  int r = run_lock;
  if (r == TARN_SUCCESS && listed != TARN_SUCCESS && listed != TARN_ERR_NO_DEVICE) r = listed;
  if (r == TARN_SUCCESS) r = tarn_restore_driver(&device, s.dest_dir, &s.install);
  tarn_destroy_list(list);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  if (r == TARN_ERR_NOT_FOUND && !s.quiet) std::printf("  Nothing of this tool's was found for the device\n");
  if (r != TARN_SUCCESS || s.quiet) return r;

  if (recorded) std::printf("  Before: %s\n", before);
  present = find_device(s.device, s.list, &list, &listed);
  std::printf("  Now: %s\n", now_text(present).c_str());
  tarn_destroy_list(list);
  return r;
}

}  // namespace cli
