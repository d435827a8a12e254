// The tool's command line: its options, their effects on the run's settings,
// the usage text and the console-window lookup behind -b.
#pragma once

#include "cli/option_parser.h"
#include "cli/settings.h"

namespace cli {

extern const char short_options[];
extern const long_option long_options[];

enum class parse_outcome {
  run,           // go on with the run
  exit_success,  // -h: the usage text was printed, end the process with 0
  exit_invalid,  // a parse error: its message and the usage text were printed,
                 // end the process with TARN_ERR_INVALID_PARAM
};

// Applies the options of argv to `s`, in order, through the process-wide
// parser. -h, --help and every parse error print the usage text; a value
// that is not a number of its field is a parse error.
parse_outcome parse_command_line(settings& s, int argc, char** argv);

void print_usage();

// The window of this process's console, found by giving the console a unique
// title for a moment; none when there is no such window.
void* find_console_window();

}  // namespace cli
