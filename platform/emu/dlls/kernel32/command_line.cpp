// GetCommandLineW (kernel32): the host process's arguments as the Windows
// command line they split back into (a child of the emulated CreateProcessW
// got them split from its parent's line).
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/processes/command_line.h"
#include "core/machine/text.h"

namespace {

std::u16string host_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> argv;
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(emu::to_wide(std::string_view(all).substr(start, end - start)));
    start = end + 1;
  }
  return emu::join_command_line(argv);
}

}  // namespace

extern "C" LPWSTR WINAPI GetCommandLineW(void) {
  // One buffer for the process's life, as on Windows.
  static std::u16string line = host_command_line();
  return line.data();
}
