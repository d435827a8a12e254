// Windows command lines: how a program splits its command line into
// arguments (the rules of CommandLineToArgvW and the C runtime), and how a
// command line names the program to start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emu {

// The program name at the start of `line`: up to the closing quote when it
// starts with one (no escapes), else up to the first space or tab. `rest`
// gets what follows it.
std::u16string program_token(std::u16string_view line, std::u16string_view* rest);

// The arguments in `args`: spaces and tabs separate outside quotes; 2n
// backslashes before a quote give n and the quote toggles quoting, 2n+1 give
// n and a literal quote; other backslashes are literal; "" inside quotes is a
// literal quote.
std::vector<std::u16string> split_arguments(std::u16string_view args);

// Program token, then the arguments.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// The command line that split_command_line turns back into `argv`: the
// program in plain quotes when it has a blank, each argument quoted and
// escaped when it needs it.
std::u16string join_command_line(const std::vector<std::u16string>& argv);

}  // namespace emu
