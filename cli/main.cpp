// tarn: prepares a USB driver package for one device and installs it.
#include <cstdio>

#include "cli/command_line.h"
#include "cli/settings.h"
#include "libtarn/libtarn.h"

int main(int argc, char** argv) {
  cli::settings& s = cli::run_settings;
  if (cli::parse_command_line(s, argc, argv) == cli::parse_outcome::exit_success) return 0;
  tarn_set_log_level(s.log_level);

  // The run itself (prepare, certificate, enumerate, install) is not part of
  // this build yet; say so rather than pretend it happened.
  std::fprintf(stderr, "tarn: preparing and installing the driver is not built yet\n");
  return TARN_ERR_NOT_SUPPORTED;
}
