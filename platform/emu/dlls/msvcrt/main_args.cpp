// __wgetmainargs (msvcrt): the process's arguments and environment in
// UTF-16. The arguments are the ones the process was started with (an
// emulated Windows parent has already split its command line); the tables
// belong to the run-time library and live until the process ends.
#include "dlls/msvcrt/main_args.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace {

// NUL-separated strings of a /proc file, each as a terminated UTF-16 block.
std::vector<std::u16string> proc_strings(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::u16string> out;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(emu::to_wide(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

struct Table {
  std::vector<std::u16string> strings;
  std::vector<WCHAR*> pointers;

  void fill(std::vector<std::u16string> s) {
    strings = std::move(s);
    for (std::u16string& x : strings) pointers.push_back(x.data());
    pointers.push_back(nullptr);
  }
};

std::once_flag g_once;
Table g_args, g_env;

}  // namespace

extern "C" int __cdecl __wgetmainargs(int* argc, WCHAR*** argv, WCHAR*** envp, int expand_wildcards,
                                      _startupinfo* start_info) {
  (void)start_info;  // the new-handler mode of malloc
  if (!argc || !argv || !envp) return -1;
  if (emu::fault_error<"__wgetmainargs">()) return -1;
  std::call_once(g_once, [] {
    g_args.fill(proc_strings("/proc/self/cmdline"));
    g_env.fill(proc_strings("/proc/self/environ"));
  });
  if (expand_wildcards)
    for (std::size_t i = 1; i < g_args.strings.size(); ++i)
      if (g_args.strings[i].find_first_of(u"*?") != std::u16string::npos)
        emu::fixme("msvcrt", "__wgetmainargs: wildcard expansion of \"%s\" not implemented",
                   emu::to_utf8(g_args.strings[i]).c_str());
  *argc = static_cast<int>(g_args.strings.size());
  *argv = g_args.pointers.data();
  *envp = g_env.pointers.data();
  return 0;
}
