// CreateMutexA, CreateMutexW, WaitForSingleObject (kernel32).
//
// Named mutexes are machine-wide (core/named_objects.h): the first creator
// gets the name, a later CreateMutex anywhere on the machine gets a handle
// and ERROR_ALREADY_EXISTS, and the name goes with its last handle or with
// the death of the processes that held it. Waiting works on process and
// thread handles; acquiring a mutex by waiting is not emulated.
#include <windows.h>

#include <memory>
#include <string>

#include "core/debug.h"
#include "core/handles.h"
#include "core/machine.h"
#include "core/named_objects.h"
#include "core/processes.h"
#include "core/text.h"
#include "core/threads.h"

namespace {

class MutexObject : public emu::Object {
 public:
  static constexpr emu::HandleKind handle_kind = emu::HandleKind::mutex;
  emu::HandleKind kind() const override { return handle_kind; }
  std::unique_ptr<emu::NamedObjectName> name;  // null for an unnamed mutex
};

HANDLE create_mutex(const char* api, const WCHAR* name) {
  if (auto fault = emu::injected_fault(api)) {
    SetLastError(*fault);
    return nullptr;
  }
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
  emu::trace("sync", "%s(%s) = %p%s", api, name ? emu::to_utf8(name).c_str() : "NULL", h, existed ? " (existed)" : "");
  // Cleared on creation, so a stale ERROR_ALREADY_EXISTS cannot mislead.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
  (void)lpMutexAttributes;
  (void)bInitialOwner;  // ownership matters only to waits, which are not emulated for mutexes
  return create_mutex("CreateMutexW", lpName);
}

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName) {
  (void)lpMutexAttributes;
  (void)bInitialOwner;
  if (!lpName) return create_mutex("CreateMutexA", nullptr);
  std::u16string wide;
  for (const char* p = lpName; *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      // Beyond ASCII the ANSI code page decides.
      int n = MultiByteToWideChar(CP_ACP, 0, lpName, -1, nullptr, 0);
      if (n <= 0) return nullptr;
      wide.assign(static_cast<std::size_t>(n), u'\0');
      if (MultiByteToWideChar(CP_ACP, 0, lpName, -1, wide.data(), n) != n) return nullptr;
      wide.resize(static_cast<std::size_t>(n - 1));
      return create_mutex("CreateMutexA", wide.c_str());
    }
    wide += static_cast<char16_t>(*p);
  }
  return create_mutex("CreateMutexA", wide.c_str());
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  if (hHandle == emu::current_process_pseudo_handle()) {
    EMU_NOT_IMPLEMENTED("sync", "waiting for the calling process");
    return WAIT_FAILED;
  }
  // Looking the handle up kind by kind must not leave an error behind.
  const DWORD saved_error = GetLastError();
  std::shared_ptr<emu::ChildProcess> child;
  if (auto process = emu::find_handle_as<emu::ProcessObject>(hHandle)) {
    child = process->child;
  } else if (auto thread = emu::find_handle_as<emu::ThreadObject>(hHandle)) {
    if (thread->local) {
      SetLastError(saved_error);
      DWORD result = thread->local->wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
      emu::thread_checkpoint();
      return result;
    }
    child = thread->child;
  }
  if (child) {
    SetLastError(saved_error);
    DWORD result = child->wait(dwMilliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    emu::thread_checkpoint();
    return result;
  }
  if (emu::find_handle(hHandle, emu::HandleKind::mutex) || emu::find_handle(hHandle, emu::HandleKind::event)) {
    EMU_NOT_IMPLEMENTED("sync", "waiting for this kind of object");
    return WAIT_FAILED;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}
