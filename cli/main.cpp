// tarn: prepares a USB driver package for one device and installs it.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/device_restore.h"
#include "cli/device_table.h"
#include "cli/settings.h"
#include "cli/wide_command_line.h"
#include "libtarn/core/system_library.h"
#include "libtarn/libtarn.h"

namespace {

// The device record matches a listed device on all four identifiers; the
// description and the rest play no part.
bool matches(const tarn_device& wanted, const tarn_device& listed) {
  return listed.vid == wanted.vid && listed.pid == wanted.pid && listed.mi == wanted.mi &&
         listed.is_composite == wanted.is_composite;
}

}  // namespace

int main(int argc, char** argv) {
  restrict_dll_search_to_system32();
  cli::settings& s = cli::run_settings;
  s.list.all_devices = 1;
  s.list.include_hubs = 1;
  s.list.trim_descriptions = 1;
  s.prepare.driver_type = TARN_DRIVER_WINUSB;
  cli::utf8_arguments args(argc, argv);
  if (cli::parse_command_line(s, args.argc(), args.argv()) == cli::parse_outcome::exit_success) return 0;
  tarn_set_log_level(s.log_level);
  // --json alone lists too: it must never fall through to an installation.
  if (s.list_only || s.json) return cli::list_devices(stdout, s.list, s.json != 0);
  if (s.restore) return cli::restore_device(s);

  if (!s.quiet) std::printf("Extracting driver files...\n");
  int r = tarn_prepare_driver(&s.device, s.dest_dir, s.inf_name, &s.prepare);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  if (r != TARN_SUCCESS || s.extract_only) return r;

  if (s.cert_name) {
    if (!s.quiet) std::printf("Installing certificate '%s' as a Trusted Publisher...\n", s.cert_name);
    // Only reported: the installation goes on whatever it gives.
    int c = tarn_install_trusted_certificate(s.cert_name, &s.cert);
    if (!s.quiet) std::printf("  %s\n", tarn_strerror(c));
  }

  if (!s.quiet) std::printf("Installing driver(s)...\n");
  // The list lives until the process ends: the device record points into it.
  static tarn_device* list = nullptr;
  bool matched = false;
  r = TARN_SUCCESS;
  if (tarn_create_list(&list, &s.list) == TARN_SUCCESS) {
    for (tarn_device* d = list; d && r == TARN_SUCCESS; d = d->next) {
      if (!matches(s.device, *d)) continue;
      s.device.hardware_id = d->hardware_id;
      s.device.device_id = d->device_id;
      matched = true;
      if (!s.quiet) std::printf("  %s: ", d->hardware_id);
      std::fflush(stdout);
      const bool again = cli::has_tools_driver(*d, s.prepare.driver_type);
      r = tarn_install_driver(&s.device, s.dest_dir, s.inf_name, &s.install);
      if (!s.quiet) std::printf("%s%s\n", tarn_strerror(r), r == TARN_SUCCESS && again ? cli::installed_again_note : "");
    }
  }
  if (matched) return r;

  r = tarn_install_driver(&s.device, s.dest_dir, s.inf_name, &s.install);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  return r;
}
