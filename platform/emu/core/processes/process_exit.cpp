// The end of a process as Windows makes it: leaving main (the run-time then
// calls ExitProcess) ends every other thread of the process at once,
// wherever it is, and the process's exit code is main's.
//
// A host process that simply returned from main would run its static
// destructors while such a thread still ran, and the emulation's own state
// (the machine's configuration, its handles) would be torn down under it.
// So when threads made by CreateThread still run, the process ends here,
// after its buffered output is written. Linked with --wrap=main: the
// program's main is __real_main, and the start-up code calls this one.
#include <cstdio>
#include <cstdlib>

#include "core/processes/processes.h"
#include "core/processes/threads.h"

extern "C" int __real_main(int argc, char** argv, char** envp);

extern "C" int __wrap_main(int argc, char** argv, char** envp) {
  int status = __real_main(argc, argv, envp);
  if (emu::threads_still_running()) {
    std::fflush(nullptr);
    // _Exit runs no exit handlers: the machine's process table is told here.
    emu::record_exit_code(static_cast<DWORD>(status));
    std::_Exit(status);
  }
  return status;
}
