// tarn: prepares a USB driver package for one device and installs it.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/device_restore.h"
#include "cli/device_table.h"
#include "cli/settings.h"
#include "cli/wide_command_line.h"
#include "common/system_library.h"
#include "libtarn/core/entry_guard.h"
#include "libtarn/core/log.h"
#include "libtarn/devices/device_roles.h"
#include "libtarn/libtarn.h"
#include "libtarn/package/resource_table.h"

namespace {

const char* const function = "main";

// Before installing on a device that others depend on, says what stops
// working. False when the device is a hub and the run did not say --force.
bool may_install_on(const tarn_device& d, bool force) {
  const char* what = d.desc ? d.desc : "";
  const char* id = d.device_id ? d.device_id : "";
  if (d.driver && is_composite_parent_service(d.driver)) {
    tarn_log(LOG_WARNING, function,
             "'%s' (%s) is a composite device: installing on it replaces the composite driver, and every "
             "interface of it stops working with its own driver - give -i to install on one interface only",
             what, id);
  }
  if (d.driver && is_hub_service(d.driver)) {
    tarn_log(LOG_WARNING, function,
             "'%s' (%s) is a USB hub: installing on it replaces the hub driver, and every device plugged in "
             "behind it stops working, the keyboard and mouse too",
             what, id);
    if (!force) {
      tarn_log(LOG_ERROR, function, "Not installing on the hub %s without --force", id);
      return false;
    }
  }
  return true;
}

// A tool for Windows users built with generated stand-ins in place of the
// payload makes packages that cannot work; the host build always carries
// them (its tests run on them). usbser needs no payload.
void warn_of_standins(int driver_type) {
#ifdef _WIN32
  if (resource_payload_is_standin && driver_type != TARN_DRIVER_USBSER) {
    tarn_log(LOG_WARNING, function,
             "This tool carries generated stand-ins in place of the driver files: its package cannot install "
             "WinUSB, libusb-win32 or libusbK");
  }
#else
  (void)driver_type;
#endif
}

// Said before the result of an installation that found no device: the
// package waits in the driver store, nothing uses it yet.
void print_staged(const tarn_device& wanted) {
  if (wanted.is_composite) {
    std::printf("  No device VID_%04X&PID_%04X&MI_%02X is plugged in: the driver is staged for when it is\n",
                wanted.vid, wanted.pid, wanted.mi);
  } else {
    std::printf("  No device VID_%04X&PID_%04X is plugged in: the driver is staged for when it is\n", wanted.vid,
                wanted.pid);
  }
}

// Prepares the package in the destination, saying so; the run's guard
// refused ends it as a busy preparation would.
int prepare_package(cli::settings& s, int guard_result) {
  if (!s.quiet) std::printf("Extracting driver files...\n");
  int r = guard_result;
  if (r == TARN_SUCCESS) r = tarn_prepare_driver(&s.device, s.dest_dir, s.inf_name, &s.prepare);
  if (r == TARN_SUCCESS) warn_of_standins(s.prepare.driver_type);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  return r;
}

// Only reported: the installation goes on whatever it gives.
void install_certificate(cli::settings& s) {
  if (!s.quiet) std::printf("Installing certificate '%s' as a Trusted Publisher...\n", s.cert_name);
  int c = tarn_install_trusted_certificate(s.cert_name, &s.cert);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(c));
}

// Installs on each plugged-in device the run names, until one fails. False
// when none is plugged in; else the run's result is in *result, a device
// list that could not be read included.
bool install_on_plugged_in_devices(cli::settings& s, int* result) {
  // The list lives until the process ends: the device record points into it.
  static tarn_device* list = nullptr;
  bool matched = false;
  int r = TARN_SUCCESS;
  const int listed = cli::create_list_waiting(&list, &s.list);
  // A list that could not be read says nothing of the device: staging now
  // would leave a plugged-in device without its driver and say "Success".
  if (listed != TARN_SUCCESS && listed != TARN_ERR_NO_DEVICE) {
    if (!s.quiet) std::printf("  %s\n", tarn_strerror(listed));
    *result = listed;
    return true;
  }
  if (listed == TARN_SUCCESS) {
    for (tarn_device* d = list; d && r == TARN_SUCCESS; d = d->next) {
      if (!cli::same_device(s.device, *d)) continue;
      s.device.hardware_id = d->hardware_id;
      s.device.device_id = d->device_id;
      matched = true;
      // Warned before the device's line, which its result ends.
      const bool allowed = may_install_on(*d, s.force != 0);
      if (!s.quiet) std::printf("  %s: ", d->hardware_id);
      std::fflush(stdout);
      const bool again = cli::has_tools_driver(*d, s.prepare.driver_type);
      r = allowed ? tarn_install_driver(&s.device, s.dest_dir, s.inf_name, &s.install) : TARN_ERR_INVALID_PARAM;
      if (!s.quiet) std::printf("%s%s\n", tarn_strerror(r), r == TARN_SUCCESS && again ? cli::installed_again_note : "");
    }
  }
  *result = r;
  return matched;
}

// With no device plugged in, the package goes to the driver store for when
// one is.
int stage_package(cli::settings& s) {
  int r = tarn_install_driver(&s.device, s.dest_dir, s.inf_name, &s.install);
  // Only a success staged.
  if (!s.quiet && r == TARN_SUCCESS) print_staged(s.device);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  restrict_dll_search_to_system32();
  // Each line reaches its stream as it is printed, so that a console and a
  // file that gets both streams see them in the order they were written.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  cli::settings& s = cli::run_settings;
  cli::utf8_arguments args(argc, argv);
  switch (cli::parse_command_line(s, args.argc(), args.argv())) {
    case cli::parse_outcome::exit_success: return 0;
    case cli::parse_outcome::exit_invalid: return TARN_ERR_INVALID_PARAM;
    case cli::parse_outcome::run: break;
  }
  tarn_set_log_level(s.log_level);
  // --json alone lists too: it must never fall through to an installation.
  if (s.list_only || s.json) return cli::list_devices(stdout, s.list, s.json != 0);

  // One run at a time on the machine, from the preparation to the last
  // installation: a second run that prepared while this one installs would
  // replace the certificate this run's package is signed with, and a restore
  // would remove the package being installed. Refused before it changes
  // anything, as a busy preparation is.
  entry_guard run_guard("tarn_run");
  if (s.restore) return cli::restore_device(s, run_guard.result());

  int r = prepare_package(s, run_guard.result());
  if (r != TARN_SUCCESS || s.extract_only) return r;
  if (s.cert_name) install_certificate(s);

  if (!s.quiet) std::printf("Installing driver(s)...\n");
  if (install_on_plugged_in_devices(s, &r)) return r;
  return stage_package(s);
}
