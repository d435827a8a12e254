// FormatMessageA and FormatMessageW (system messages) and LocalFree (kernel32).
#include <winbase.h>

#include <cstring>
#include <string>

#include "core/files/reg_data.h"
#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/objects/local_memory.h"
#include "dlls/kernel32/error_texts.h"

namespace {

// The machine is an English (US) installation without language packs: the
// neutral, user-default and system-default languages all resolve to en-US.
bool english_us(DWORD language) {
  return language == 0 || language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) ||
         language == LANG_USER_DEFAULT || language == LANG_SYSTEM_DEFAULT;
}

}  // namespace

namespace {

// The system's text of message `id` for FormatMessageA/W, or false with the
// last error set.
bool system_text(emu::FaultCall api, DWORD flags, DWORD id, DWORD language, std::u16string* text) {
  if (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) {
    EMU_NOT_IMPLEMENTED("kernel32", "messages from a string or a module");
    return false;
  }
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) {
    EMU_NOT_IMPLEMENTED("kernel32", "line width control");
    return false;
  }
  if (api.faulted()) return false;
  if (!english_us(language)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return false;
  }
  const char* found = emu::system_message_text(id);
  if (!found) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return false;
  }
  if (!(flags & FORMAT_MESSAGE_IGNORE_INSERTS) && std::strchr(found, '%')) {
    EMU_NOT_IMPLEMENTED("kernel32", "insert expansion");
    return false;
  }
  *text = emu::to_wide(found);
  return true;
}

// Gives `message` (units of type C, without terminator) as FormatMessage
// does: into the caller's buffer, or into a LocalAlloc block whose address
// goes to *buffer when FORMAT_MESSAGE_ALLOCATE_BUFFER is set (nSize is then
// the least number of units to allocate). Returns the length or 0.
template <class C>
DWORD give_message(DWORD flags, const std::basic_string<C>& message, C* buffer, DWORD size) {
  DWORD length = static_cast<DWORD>(message.size());
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    std::size_t units = length + 1 > size ? length + 1 : size;
    auto* block = static_cast<C*>(emu::local_alloc(units * sizeof(C)));
    if (!block) return 0;
    std::memcpy(block, message.c_str(), (length + 1) * sizeof(C));
    *reinterpret_cast<C**>(buffer) = block;
    return length;
  }
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, message.c_str(), (length + 1) * sizeof(C));
  return length;
}

}  // namespace

extern "C" DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  (void)Arguments;
  std::u16string message;
  if (!system_text(emu::fault_call<"FormatMessageW">(), dwFlags, dwMessageId, dwLanguageId, &message)) return 0;
  return give_message<WCHAR>(dwFlags, message, lpBuffer, nSize);
}

// The same text in the machine's ANSI code page.
extern "C" DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  (void)Arguments;
  std::u16string message;
  if (!system_text(emu::fault_call<"FormatMessageA">(), dwFlags, dwMessageId, dwLanguageId, &message)) return 0;
  return give_message<char>(dwFlags, emu::to_ansi(message), lpBuffer, nSize);
}

extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (!hMem || emu::local_free(hMem)) return nullptr;
  emu::err("kernel32", "LocalFree(%p): not a live block of the local heap", hMem);
  SetLastError(ERROR_INVALID_HANDLE);
  return hMem;
}
