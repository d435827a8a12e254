// The other processes of the installer-pipe cases under Wine, one program:
//   pipe_peer squat <max instances>   creates the installer pipe's name first
//   pipe_peer intrude                 opens the tool's pipe as soon as it exists
// Both say when they are there through the named event "<role>-ready" and
// hold on until "<role>-release" is set. Copied into the package as the
// installer programs, it runs with the INF name as its one argument:
//   quiet.inf   ends at once, without opening the pipe
//   good.inf    opens the pipe, as the installer does, and ends
//   late.inf    waits until the intruder holds the pipe, then tries to open
//               it too and ends
//   silent.inf  never opens the pipe; ends by itself only after a while
// Every start as an installer leaves "<INF name>.ran" in its directory, its
// process id in it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/installer_pipe.h"

namespace {

constexpr DWORD patience_ms = 30000;

std::string event_name(const char* role, const char* what) {
  return std::string("Local\\tarn-wine-install-") + role + "-" + what;
}

HANDLE named_event(const char* role, const char* what) {
  return CreateEventA(nullptr, TRUE, FALSE, event_name(role, what).c_str());
}

// Says it is there, then waits to be let go.
int hold(const char* role) {
  HANDLE ready = named_event(role, "ready");
  HANDLE release = named_event(role, "release");
  if (!ready || !release) return 10;
  SetEvent(ready);
  DWORD wait = WaitForSingleObject(release, patience_ms);
  CloseHandle(ready);
  CloseHandle(release);
  return wait == WAIT_OBJECT_0 ? 0 : 11;
}

int squat(DWORD max_instances) {
  HANDLE pipe = CreateNamedPipeA(INSTALLER_PIPE_NAME, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE,
                                 max_instances, 512, 512, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 12;
  int r = hold("squat");
  CloseHandle(pipe);
  return r;
}

int intrude() {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  const ULONGLONG give_up = GetTickCount64() + patience_ms;
  while (pipe == INVALID_HANDLE_VALUE && GetTickCount64() < give_up) {
    pipe = CreateFileA(INSTALLER_PIPE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) Sleep(1);
  }
  if (pipe == INVALID_HANDLE_VALUE) return 13;
  int r = hold("intrude");
  CloseHandle(pipe);
  return r;
}

int as_installer(const char* inf) {
  if (FILE* ran = std::fopen((std::string(inf) + ".ran").c_str(), "w")) {
    std::fprintf(ran, "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    std::fclose(ran);
  }
  if (std::strcmp(inf, "good.inf") == 0) return pipe_open() ? (pipe_close(), 0) : 14;
  if (std::strcmp(inf, "late.inf") == 0) {
    HANDLE intruder = named_event("intrude", "ready");
    if (!intruder || WaitForSingleObject(intruder, patience_ms) != WAIT_OBJECT_0) return 15;
    CloseHandle(intruder);
    if (pipe_open()) pipe_close();
    return 0;
  }
  if (std::strcmp(inf, "silent.inf") == 0) {
    Sleep(patience_ms);
    return 0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "squat") == 0)
    return squat(static_cast<DWORD>(std::strtoul(argv[2], nullptr, 0)));
  if (argc == 2 && std::strcmp(argv[1], "intrude") == 0) return intrude();
  if (argc == 2) return as_installer(argv[1]);
  return 2;
}
