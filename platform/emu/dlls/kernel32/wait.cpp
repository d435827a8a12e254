// WaitForSingleObject, WaitForMultipleObjects (kernel32), over every
// waitable object (core/objects/waits.h), with time-outs on the machine clock.
// Waiting for all objects at once, and for mutexes, files and pipes, is not
// emulated.
#include <windows.h>

#include <memory>
#include <vector>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"
#include "core/objects/waits.h"
#include "core/processes/processes.h"
#include "core/processes/threads.h"

namespace {

DWORD wait(emu::FaultCall api, DWORD count, const HANDLE* handles, DWORD ms) {
  if (api.faulted()) return WAIT_FAILED;
  std::vector<std::shared_ptr<emu::Object>> objects;
  for (DWORD i = 0; i < count; ++i) {
    if (handles[i] == emu::current_process_pseudo_handle()) {
      EMU_NOT_IMPLEMENTED("sync", "waiting for the calling process");
      return WAIT_FAILED;
    }
    // Looking the handle up must not leave an error behind on success.
    const DWORD saved_error = GetLastError();
    std::shared_ptr<emu::Object> object = emu::find_any_handle(handles[i]);
    if (!object) return WAIT_FAILED;
    SetLastError(saved_error);
    if (!object->waitable()) {
      if (object->kernel_object()) {
        EMU_NOT_IMPLEMENTED("sync", "waiting for this kind of object");
        return WAIT_FAILED;
      }
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }
  int index = emu::wait_any(objects, ms);
  emu::thread_checkpoint();
  return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);
}

}  // namespace

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return wait(emu::fault_call<"WaitForSingleObject">(), 1, &hHandle, dwMilliseconds);
}

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds) {
  if (!nCount || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (bWaitAll && nCount > 1) {
    EMU_NOT_IMPLEMENTED("sync", "waiting for all of several objects");
    return WAIT_FAILED;
  }
  return wait(emu::fault_call<"WaitForMultipleObjects">(), nCount, lpHandles, dwMilliseconds);
}
