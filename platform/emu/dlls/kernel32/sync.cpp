// CreateMutexA, CreateMutexW (kernel32).
//
// Named mutexes are machine-wide (core/objects/named_objects.h): the first creator
// gets the name, a later CreateMutex anywhere on the machine gets a handle
// and ERROR_ALREADY_EXISTS, and the name goes with its last handle or with
// the death of the processes that held it. Acquiring a mutex by waiting is
// not emulated.
#include <windows.h>

#include <memory>
#include <string>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/handles.h"
#include "core/objects/named_objects.h"
#include "dlls/kernel32/ansi.h"

namespace {

class MutexObject : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::mutex;
  emu::HandleKind kind() const override { return handle_kind; }
  std::unique_ptr<emu::NamedObjectName> name;  // null for an unnamed mutex
};

HANDLE create_mutex(emu::FaultCall api, const WCHAR* name) {
  if (api.faulted()) return nullptr;
  auto mutex = std::make_shared<MutexObject>();
  bool existed = false;
  // An empty name makes an unnamed mutex, as on Windows.
  if (name && *name) {
    emu::NamedObjectOpen open = emu::open_named_object(std::u16string_view(name, emu::wide_length(name)));
    if (!open.name) {
      SetLastError(open.error);
      return nullptr;
    }
    mutex->name = std::move(open.name);
    existed = open.existed;
  }
  HANDLE h = emu::insert_handle(std::move(mutex));
  emu::trace("sync", "%s(%s) = %p%s", api.name(), name ? emu::to_utf8(name).c_str() : "NULL", h,
             existed ? " (existed)" : "");
  // Cleared on creation, so a stale ERROR_ALREADY_EXISTS cannot mislead.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  (void)lpMutexAttributes;
  (void)bInitialOwner;  // ownership matters only to waits, which are not emulated for mutexes
  return create_mutex(emu::fault_call<"CreateMutexW">(), lpName);
}

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
  (void)lpMutexAttributes;
  (void)bInitialOwner;
  if (!lpName) return create_mutex(emu::fault_call<"CreateMutexA">(), nullptr);
  std::u16string wide;
  if (!emu::ansi_to_wide(lpName, &wide)) return nullptr;
  return create_mutex(emu::fault_call<"CreateMutexA">(), wide.c_str());
}
