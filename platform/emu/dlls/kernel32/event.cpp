// CreateEventW, SetEvent, ResetEvent (kernel32). Events are unnamed: a
// named event has no caller here and fails loudly.
#include <windows.h>

#include <memory>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/objects/handles.h"
#include "core/objects/waits.h"

namespace {

// Creates event objects behind handles and switches their state. CreateEventW builds a shared
// EventObject and puts it in the handle table; SetEvent and ResetEvent both go through with_event,
// which tests for an injected fault, looks the handle up as an event and then calls the member
// function it was given.
BOOL with_event(emu::FaultCall api, HANDLE h, void (emu::EventObject::*change)()) {
  if (api.faulted()) return FALSE;
  auto event = emu::find_handle_as<emu::EventObject>(h);
  if (!event) return FALSE;
  ((*event).*change)();
  return TRUE;
}

}  // namespace

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName) {
  if (emu::faulted<"CreateEventW">()) return nullptr;
  if (lpName && *lpName) {
    EMU_NOT_IMPLEMENTED("sync", "named events");
    return nullptr;
  }
  auto event = std::make_shared<emu::EventObject>(bManualReset != FALSE, bInitialState != FALSE);
  if (!event->valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Must be set before the insert, which moves the pointer away and leaves event empty.
  event->inheritable = lpEventAttributes && lpEventAttributes->bInheritHandle;
  HANDLE h = emu::insert_handle(std::move(event));
  // Callers may test for ERROR_ALREADY_EXISTS after a successful create, so an old error must not
  // remain.
  SetLastError(ERROR_SUCCESS);
  return h;
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent) {
  return with_event(emu::fault_call<"SetEvent">(), hEvent, &emu::EventObject::set);
}

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent) {
  return with_event(emu::fault_call<"ResetEvent">(), hEvent, &emu::EventObject::reset);
}
