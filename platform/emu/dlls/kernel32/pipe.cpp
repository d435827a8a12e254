// CreateNamedPipeA, ConnectNamedPipe, GetNamedPipeClientProcessId, GetNamedPipeServerProcessId
// (kernel32); the client end is CreateFileW's (file.cpp). Pipes are
// machine-wide (core/objects/pipes.h).
#include <windows.h>

#include <memory>
#include <string>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/handles.h"
#include "core/objects/overlapped.h"
#include "core/objects/pipes.h"
#include "dlls/kernel32/ansi.h"

namespace {

// Open-mode and pipe-mode bits that are emulated.
constexpr DWORD known_open_mode =
    PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_WRITE_THROUGH;
// The byte-mode and blocking flags are zero and so pass the check below, while PIPE_NOWAIT is
// refused.
constexpr DWORD known_pipe_mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS;

// Shared body of the two process id queries; the member pointer picks which end of the pipe is
// asked.
BOOL pipe_pid(emu::FaultCall api, HANDLE pipe, PULONG pid, DWORD (emu::PipeEnd::*which)(DWORD*)) {
  if (api.faulted()) return FALSE;
  auto end = emu::find_handle_as<emu::PipeEnd>(pipe);
  if (!end) return FALSE;
  if (!pid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Received in a local first, so the caller's variable is untouched when the query fails.
  DWORD value = 0;
  if (DWORD e = ((*end).*which)(&value)) {
    SetLastError(e);
    return FALSE;
  }
  *pid = value;
  return TRUE;
}

}  // namespace

extern "C" HANDLE WINAPI CreateNamedPipeA(LPCSTR lpName, DWORD dwOpenMode, DWORD dwPipeMode, DWORD nMaxInstances,
                                          DWORD nOutBufferSize, DWORD nInBufferSize, DWORD nDefaultTimeOut,
                                          LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  (void)nDefaultTimeOut;  // only WaitNamedPipe would use it
  if (emu::faulted<"CreateNamedPipeA">()) return INVALID_HANDLE_VALUE;
  if (!lpName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Any unknown bit refuses the whole call, so that a caller does not get a pipe that silently
  // lacks a mode it asked for.
  if ((dwOpenMode & ~known_open_mode) || (dwPipeMode & ~known_pipe_mode)) {
    EMU_NOT_IMPLEMENTED("pipe", "these open or pipe modes");
    return INVALID_HANDLE_VALUE;
  }
  std::u16string name;
  if (!emu::ansi_to_wide(lpName, &name)) return INVALID_HANDLE_VALUE;
  std::shared_ptr<emu::PipeEnd> end;
  // A nonzero result is the error code itself; the new server end comes back through the last
  // argument.
  if (DWORD e = emu::create_pipe_server(name, dwOpenMode, dwPipeMode, nMaxInstances, nOutBufferSize,
                                        nInBufferSize, lpSecurityAttributes, &end)) {
    emu::trace("pipe", "CreateNamedPipeA(%s) failed: %u", lpName, static_cast<unsigned>(e));
    SetLastError(e);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE h = emu::insert_handle(std::move(end));
  // Set after the handle is inserted, so a successful call ends with a clean last error whatever
  // the steps before it left there.
  SetLastError(ERROR_SUCCESS);
  return h;
}

// Waits for the instance's client: pending on an overlapped handle, the
// record's event set once the client opens the pipe; ERROR_PIPE_CONNECTED
// when it already has.
extern "C" BOOL WINAPI ConnectNamedPipe(HANDLE hNamedPipe, LPOVERLAPPED lpOverlapped) {
  if (emu::faulted<"ConnectNamedPipe">()) return FALSE;
  auto end = emu::find_handle_as<emu::PipeEnd>(hNamedPipe);
  // The last error is whatever the handle lookup left.
  if (!end) return FALSE;
  // The result and last error of emu::connect go straight to the caller, including the pending and
  // already connected cases, which return FALSE without being real failures.
  return emu::connect(end, lpOverlapped);
}

extern "C" BOOL WINAPI GetNamedPipeClientProcessId(HANDLE Pipe, PULONG ClientProcessId) {
  // Asks for the client's process id; the fault is looked up under this function's own name, so
  // each query can be made to fail separately.
  return pipe_pid(emu::fault_call<"GetNamedPipeClientProcessId">(), Pipe, ClientProcessId, &emu::PipeEnd::client_pid);
}

extern "C" BOOL WINAPI GetNamedPipeServerProcessId(HANDLE Pipe, PULONG ServerProcessId) {
  // Same path as the client query, with server_pid as the member that is called.
  return pipe_pid(emu::fault_call<"GetNamedPipeServerProcessId">(), Pipe, ServerProcessId, &emu::PipeEnd::server_pid);
}
