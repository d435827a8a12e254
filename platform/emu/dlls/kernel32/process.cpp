// CreateProcessW, GetExitCodeProcess, TerminateProcess, GetProcessId,
// GetCurrentProcess, GetCurrentProcessId, GetCurrentThreadId (kernel32).
//
// Children are host executables (core/processes/processes.h). They inherit the
// environment, and with it the machine (TARN_EMU_ROOT) and the elevation,
// and with STARTF_USESTDHANDLES their standard handles: pipe ends and files
// become the child's descriptors 0, 1 and 2.
#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/files/files.h"
#include "core/files/paths.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/handles.h"
#include "core/objects/pipes.h"
#include "core/processes/command_line.h"
#include "core/processes/processes.h"

namespace {

// Creation flags that change nothing for a host child.
constexpr DWORD accepted_flags =
    CREATE_NO_WINDOW | CREATE_NEW_CONSOLE | DETACHED_PROCESS | NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT;

std::shared_ptr<emu::ChildProcess> child_of(HANDLE h) {
  auto process = emu::find_handle_as<emu::ProcessObject>(h);
  return process ? process->child : nullptr;
}

// The descriptor a standard handle gives the child. A handle that is not
// inherited (not inheritable, or bInheritHandles FALSE) is worthless in the
// child, so the child's stream goes nowhere (-1), as its output would on
// Windows; so does a null handle.
DWORD std_fd(HANDLE h, bool inherit, int* fd) {
  *fd = -1;
  if (!h || h == INVALID_HANDLE_VALUE) return 0;
  const DWORD saved = GetLastError();
  std::shared_ptr<emu::Object> object = emu::find_any_handle(h);
  SetLastError(saved);
  if (!object || !inherit || !object->inheritable) {
    emu::trace("process", "standard handle %p is not inherited", h);
    return 0;
  }
  if (auto pipe = std::dynamic_pointer_cast<emu::PipeEnd>(object)) {
    *fd = pipe->connected_fd();
    return 0;
  }
  if (auto file = std::dynamic_pointer_cast<emu::FileObject>(object)) {
    *fd = file->fd();
    return 0;
  }
  EMU_NOT_IMPLEMENTED("process", "this kind of standard handle for a child");
  return ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation) {
  // Emulated handles mean nothing in another process: what a child inherits
  // is its standard handles (STARTF_USESTDHANDLES). The security attributes
  // have no effect here.
  (void)lpProcessAttributes;
  (void)lpThreadAttributes;
  if (emu::faulted<"CreateProcessW">()) return FALSE;
  if ((!lpApplicationName && !lpCommandLine) || !lpStartupInfo || !lpProcessInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwCreationFlags & ~accepted_flags) {
    EMU_NOT_IMPLEMENTED("process", "these creation flags");
    return FALSE;
  }
  if (lpEnvironment) {
    EMU_NOT_IMPLEMENTED("process", "an environment block of the caller's");
    return FALSE;
  }

  // Without an application name the command line's first token is the
  // program, found as Windows finds it; with one, it is taken as given.
  std::u16string line =
      lpCommandLine ? std::u16string(lpCommandLine) : std::u16string(u"\"") + lpApplicationName + u"\"";
  std::vector<std::u16string> args = emu::split_command_line(line);
  emu::SpawnRequest request;
  DWORD error = lpApplicationName
                    ? emu::find_program(lpApplicationName, {}, false, false, &request.program)
                    : emu::find_program(args[0], {}, true, true, &request.program);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  for (const std::u16string& a : args) request.argv.push_back(emu::to_utf8(a));
  if (lpCurrentDirectory && *lpCurrentDirectory) request.directory = emu::host_path(lpCurrentDirectory);
  if (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES) {
    std::array<int, 3> fds{};
    const HANDLE given[] = {lpStartupInfo->hStdInput, lpStartupInfo->hStdOutput, lpStartupInfo->hStdError};
    for (int i = 0; i < 3; ++i)
      if ((error = std_fd(given[i], bInheritHandles != FALSE, &fds[static_cast<std::size_t>(i)]))) {
        SetLastError(error);
        return FALSE;
      }
    request.std_fds = fds;
  }

  std::shared_ptr<emu::ChildProcess> child;
  error = emu::spawn_process(request, &child);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  lpProcessInformation->hProcess = emu::insert_handle(std::make_shared<emu::ProcessObject>(child));
  lpProcessInformation->hThread = emu::insert_handle(std::make_shared<emu::ThreadObject>(child));
  // The main thread of a Linux process carries the process id.
  lpProcessInformation->dwProcessId = static_cast<DWORD>(child->pid());
  lpProcessInformation->dwThreadId = static_cast<DWORD>(child->pid());
  return TRUE;
}

extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  if (hProcess == emu::current_process_pseudo_handle()) {
    if (!lpExitCode) {
      SetLastError(ERROR_NOACCESS);
      return FALSE;
    }
    *lpExitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto child = child_of(hProcess);
  if (!child) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *lpExitCode = child->exit_code();
  return TRUE;
}

extern "C" BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode) {
  if (hProcess == emu::current_process_pseudo_handle()) {
    EMU_NOT_IMPLEMENTED("process", "terminating the calling process");
    return FALSE;
  }
  auto child = child_of(hProcess);
  if (!child) return FALSE;
  // Windows refuses once the process has ended.
  if (!child->terminate(uExitCode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

extern "C" DWORD WINAPI GetProcessId(HANDLE Process) {
  if (Process == emu::current_process_pseudo_handle()) return static_cast<DWORD>(::getpid());
  auto child = child_of(Process);
  return child ? static_cast<DWORD>(child->pid()) : 0;
}

extern "C" HANDLE WINAPI GetCurrentProcess(void) { return emu::current_process_pseudo_handle(); }

extern "C" DWORD WINAPI GetCurrentProcessId(void) { return static_cast<DWORD>(::getpid()); }

extern "C" DWORD WINAPI GetCurrentThreadId(void) { return static_cast<DWORD>(::gettid()); }
