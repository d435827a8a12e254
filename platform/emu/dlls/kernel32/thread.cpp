// CreateThread, ResumeThread, TerminateThread, GetExitCodeThread,
// GetThreadId (kernel32).
//
// A thread is a detached host thread. TerminateThread ends it for every
// observer at once (its handle is signalled, its exit code set); the host
// thread itself stops at its next pass through the emulation's blocking calls
// (thread_checkpoint) and never returns to product code.
#include "core/machine/fault.h"
#include "core/processes/threads.h"

#include <memory>

#include "core/machine/debug.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"
#include "core/processes/processes.h"

namespace emu {

namespace {

// A ThreadObject stands either for a thread of this process (`local`) or for a child's main thread
// (`child`). Only the first can be resumed or terminated here; null means the caller must fail.
std::shared_ptr<LocalThread> find_local(HANDLE handle) {
  auto object = find_handle_as<ThreadObject>(handle);
  if (!object) return nullptr;
  if (!object->local) {
    EMU_NOT_IMPLEMENTED("thread", "this call on a child's main thread");
    return nullptr;
  }
  return object->local;
}
}  // namespace

}  // namespace emu

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId) {
  (void)lpThreadAttributes;
  (void)dwStackSize;  // the host's default stack serves every size asked for
  if (emu::faulted<"CreateThread">()) return nullptr;
  if (!lpStartAddress) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (dwCreationFlags & ~static_cast<DWORD>(CREATE_SUSPENDED)) {
    EMU_NOT_IMPLEMENTED("thread", "these creation flags");
    return nullptr;
  }
  auto thread = std::make_shared<emu::LocalThread>(lpStartAddress, lpParameter,
                                                   (dwCreationFlags & CREATE_SUSPENDED) != 0);
  thread->launch(thread);
  if (lpThreadId) *lpThreadId = thread->id();
  HANDLE h = emu::insert_handle(std::make_shared<emu::ThreadObject>(thread));
  emu::trace("thread", "CreateThread(0x%x) = %p, id %u", static_cast<unsigned>(dwCreationFlags), h,
             static_cast<unsigned>(thread->id()));
  return h;
}

extern "C" DWORD WINAPI ResumeThread(HANDLE hThread) {
  auto thread = emu::find_local(hThread);
  // Failure is -1, because 0 is a valid previous count.
  return thread ? thread->resume() : static_cast<DWORD>(-1);
}

extern "C" BOOL WINAPI TerminateThread(HANDLE hThread, DWORD dwExitCode) {
  auto thread = emu::find_local(hThread);
  if (!thread) return FALSE;
  emu::trace("thread", "TerminateThread(%p, %u)", hThread, static_cast<unsigned>(dwExitCode));
  thread->terminate(dwExitCode);
  emu::thread_checkpoint();  // a thread that ends itself stops here
  return TRUE;
}

// Unlike resuming and terminating, this also works on a child's main thread, whose exit code is
// taken from the child process.
extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto object = emu::find_handle_as<emu::ThreadObject>(hThread);
  if (!object) return FALSE;
  if (!lpExitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpExitCode = object->local ? object->local->exit_code() : object->child->exit_code();
  return TRUE;
}

extern "C" DWORD WINAPI GetThreadId(HANDLE Thread) {
  auto object = emu::find_handle_as<emu::ThreadObject>(Thread);
  if (!object) return 0;
  // A child's main thread has the process id as its thread id, the same value CreateProcessW
  // reports.
  return object->local ? object->local->id() : static_cast<DWORD>(object->child->pid());
}
