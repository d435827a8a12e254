#include "core/objects/handles.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

#include <winbase.h>

#include "core/files/files.h"
#include "core/machine/debug.h"

namespace emu {

namespace {

constexpr std::uintptr_t first_handle = 0x100;

struct Table {
  Table() {
    // Standard input, output and error: the first three values.
    const DWORD access[] = {GENERIC_READ, GENERIC_WRITE, GENERIC_WRITE};
    for (int fd = 0; fd < 3; ++fd) {
      auto stream = std::make_shared<FileObject>(fd, access[fd], false);
      stream->inheritable = true;
      entries.emplace(next, std::move(stream));
      next += 4;
    }
  }
  std::mutex lock;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> entries;
  // Values are never reused, so a stale handle stays invalid.
  std::uintptr_t next = first_handle;
};

Table& table() {
  static Table* t = new Table;  // outlives static destructors of other files
  return *t;
}

}  // namespace

HANDLE insert_handle(std::shared_ptr<Object> object) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.lock);
  std::uintptr_t value = t.next;
  t.next += 4;
  t.entries.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> find_handle(HANDLE handle, HandleKind kind) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.entries.end() || it->second->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::shared_ptr<Object> find_any_handle(HANDLE handle) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.lock);
  auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.entries.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

bool remove_handle(HANDLE handle, const HandleKind* kind) {
  std::shared_ptr<Object> doomed;  // destroyed outside the lock
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.entries.find(reinterpret_cast<std::uintptr_t>(handle));
    bool ok = it != t.entries.end() &&
              (kind ? it->second->kind() == *kind : it->second->kernel_object());
    if (!ok) {
      err("handle", "invalid handle %p", handle);
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    doomed = std::move(it->second);
    t.entries.erase(it);
  }
  doomed->handle_closed();
  return true;
}

HANDLE std_handle(DWORD which) {
  table();
  if (which == STD_INPUT_HANDLE) return reinterpret_cast<HANDLE>(first_handle);
  if (which == STD_OUTPUT_HANDLE) return reinterpret_cast<HANDLE>(first_handle + 4);
  if (which == STD_ERROR_HANDLE) return reinterpret_cast<HANDLE>(first_handle + 8);
  return nullptr;
}

std::size_t open_handle_count() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.lock);
  return t.entries.size();
}

}  // namespace emu
