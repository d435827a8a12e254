// The front end's own option parser: GNU getopt_long's permuting semantics,
// so that the tool parses the same on Windows (whose C runtime has no
// getopt) as on every other system. Names differ from libc's getopt family
// on purpose: Linux has those, and ours must neither clash nor shadow them.
#pragma once

namespace cli {

// How a long option takes its value.
enum option_argument { ARG_NONE = 0, ARG_REQUIRED = 1, ARG_OPTIONAL = 2 };

struct long_option {
  const char* name;  // nullptr ends the table
  int has_arg;       // an option_argument
  int* flag;         // when set, receives `val` and the parser returns 0
  int val;           // returned (or stored) when the option is found
};

enum option_ordering { ORDER_PERMUTE, ORDER_REQUIRE };

// The parser's process-wide state. Setting `next_index` to 0 makes the next
// call start a new parse (it then becomes 1).
struct option_state {
  int next_index = 1;           // argv index of the next element to scan
  char* value = nullptr;        // value of the option just returned, if any
  int bad_option = 0;           // option character of the last error
  char* cluster = nullptr;      // rest of the short-option cluster in progress
  int first_nonopt = 1;         // bounds of the skipped non-option block
  int last_nonopt = 1;
  option_ordering ordering = ORDER_PERMUTE;
  bool posixly_correct = false;  // POSIXLY_CORRECT existed when the parse began
  bool initialized = false;
};

extern option_state opt_state;

// Returns the next option's value ('?' after an error, whose message is on
// stderr), or -1 at the end, when opt_state.next_index is the first
// non-option. Permutes `argv` so that non-options end up after the options.
// `longindex`, when given, receives the table index of a matched long option.
int next_option(int argc, char** argv, const char* shortopts, const long_option* longopts,
                int* longindex);

}  // namespace cli
