// tarn: prepares a USB driver package for one device and installs it.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "cli/wide_command_line.h"
#include "libtarn/core/system_library.h"
#include "libtarn/libtarn.h"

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

  if (!s.quiet) std::printf("Extracting driver files...\n");
  int r = tarn_prepare_driver(&s.device, s.dest_dir, s.inf_name, &s.prepare);
  if (!s.quiet) std::printf("  %s\n", tarn_strerror(r));
  if (r != TARN_SUCCESS || s.extract_only) return r;

  // Enumerating the devices and installing on them are not part of this
  // build yet; say so rather than pretend it happened.
  std::fflush(stdout);
  std::fprintf(stderr, "tarn: installing the driver is not built yet\n");
  return TARN_ERR_NOT_SUPPORTED;
}
