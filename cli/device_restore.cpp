#include "cli/device_restore.h"

#include <cstdio>
#include <string>

namespace cli {

namespace {

bool same_text(const char* a, const char* b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (; *a && *b; ++a, ++b)
    if (lower(*a) != lower(*b)) return false;
  return *a == *b;
}

bool same_device(const tarn_device& wanted, const tarn_device& listed) {
  return listed.vid == wanted.vid && listed.pid == wanted.pid && listed.is_composite == wanted.is_composite &&
         (!wanted.is_composite || listed.mi == wanted.mi);
}

// The listed record of the device, in a list the caller frees; none when it
// is not plugged in.
const tarn_device* find_device(const tarn_device& wanted, tarn_list_options options, tarn_device** list) {
  options.all_devices = 1;
  options.include_hubs = 1;
  *list = nullptr;
  if (tarn_create_list(list, &options) != TARN_SUCCESS) return nullptr;
  for (const tarn_device* d = *list; d; d = d->next)
    if (same_device(wanted, *d)) return d;
  return nullptr;
}

std::string driver_text(const tarn_device* d) {
  if (!d) return "(not plugged in)";
  if (!d->driver) return "no driver";
  std::string text = d->driver;
  if (d->driver_version) {
    char version[48];
    std::snprintf(version, sizeof version, " %u.%u.%u.%u", static_cast<unsigned>(d->driver_version >> 48 & 0xFFFF),
                  static_cast<unsigned>(d->driver_version >> 32 & 0xFFFF),
                  static_cast<unsigned>(d->driver_version >> 16 & 0xFFFF),
                  static_cast<unsigned>(d->driver_version & 0xFFFF));
    text += version;
  }
  return text;
}

}  // namespace

bool has_tools_driver(const tarn_device& listed, int driver_type) {
  static const char* const services[] = {"WinUSB", "libusb0", "libusbK", "usbser"};
  if (driver_type < 0 || driver_type >= static_cast<int>(sizeof services / sizeof services[0])) return false;
  if (!listed.driver || !same_text(listed.driver, services[driver_type])) return false;
  char before[256];
  return tarn_get_previous_driver(listed.device_id, before, sizeof before) == TARN_SUCCESS;
}

int restore_device(settings& s, int run_lock) {
  tarn_device* list = nullptr;
  const tarn_device* present = find_device(s.device, s.list, &list);
  tarn_device device = s.device;
  device.device_id = present ? present->device_id : nullptr;
  char before[256] = "";
  const bool recorded = tarn_get_previous_driver(device.device_id, before, sizeof before) == TARN_SUCCESS;

  if (!s.quiet) std::printf("Restoring the driver of %04X:%04X...\n", device.vid, device.pid);
  // Refused as any run is while another one holds the machine.
  int r = run_lock != TARN_SUCCESS ? run_lock : tarn_restore_driver(&device, s.dest_dir, &s.install);
  tarn_destroy_list(list);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  if (r == TARN_ERR_NOT_FOUND && !s.quiet) std::printf("  Nothing of this tool's was found for the device\n");
  if (r != TARN_SUCCESS || s.quiet) return r;

  if (recorded) std::printf("  Before: %s\n", before);
  present = find_device(s.device, s.list, &list);
  std::printf("  Now: %s\n", driver_text(present).c_str());
  tarn_destroy_list(list);
  return r;
}

}  // namespace cli
