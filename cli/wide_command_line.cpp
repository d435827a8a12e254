#include "cli/wide_command_line.h"

#include "common/unique_handle.h"
#include "libtarn/core/text.h"
#include "platform/win32.h"

namespace cli {

namespace {

bool split_wide_command_line(std::vector<std::string>* args) {
  int count = 0;
  local_memory block(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!block) return false;
  auto** items = static_cast<LPWSTR*>(block.get());
  for (int i = 0; i < count; ++i) {
    utf8_ptr arg(wide_to_utf8(items[i]));
    if (!arg) return false;
    args->emplace_back(arg.get());
  }
  return true;
}

}  // namespace

utf8_arguments::utf8_arguments(int argc, char** argv) {
  // assign also discards arguments added before a conversion failed midway.
  if (!split_wide_command_line(&args_)) args_.assign(argv, argv + argc);
  // Taken only once args_ is complete, because growing the vector could move the characters.
  for (std::string& a : args_) pointers_.push_back(a.data());
  pointers_.push_back(nullptr);
}

}  // namespace cli
