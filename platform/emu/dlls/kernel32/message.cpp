// FormatMessageW (system messages) and LocalFree (kernel32).
#include <winbase.h>

#include <cstring>
#include <string>

#include "core/debug.h"
#include "core/error_texts.h"
#include "core/local_memory.h"
#include "core/machine.h"
#include "core/text.h"

namespace {

// The machine is an English (US) installation without language packs: the
// neutral, user-default and system-default languages all resolve to en-US.
bool english_us(DWORD language) {
  return language == 0 || language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) ||
         language == LANG_USER_DEFAULT || language == LANG_SYSTEM_DEFAULT;
}

}  // namespace

extern "C" DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list* Arguments) {
  (void)lpSource;
  (void)Arguments;
  if (dwFlags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) {
    EMU_NOT_IMPLEMENTED("kernel32", "messages from a string or a module");
    return 0;
  }
  if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (dwFlags & FORMAT_MESSAGE_MAX_WIDTH_MASK) {
    EMU_NOT_IMPLEMENTED("kernel32", "line width control");
    return 0;
  }
  if (auto error = emu::injected_fault("FormatMessageW")) {
    SetLastError(*error);
    return 0;
  }
  if (!english_us(dwLanguageId)) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  const char* text = emu::system_message_text(dwMessageId);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  if (!(dwFlags & FORMAT_MESSAGE_IGNORE_INSERTS) && std::strchr(text, '%')) {
    EMU_NOT_IMPLEMENTED("kernel32", "insert expansion");
    return 0;
  }
  std::u16string message = emu::to_wide(text);
  DWORD length = static_cast<DWORD>(message.size());

  if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // lpBuffer is really an LPWSTR* receiving a block for LocalFree; nSize
    // is the least number of characters to allocate.
    if (!lpBuffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::size_t chars = length + 1 > nSize ? length + 1 : nSize;
    auto* block = static_cast<WCHAR*>(emu::local_alloc(chars * sizeof(WCHAR)));
    if (!block) return 0;
    std::memcpy(block, message.c_str(), (length + 1) * sizeof(WCHAR));
    *reinterpret_cast<LPWSTR*>(lpBuffer) = block;
    return length;
  }

  if (!lpBuffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (length + 1 > nSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpBuffer, message.c_str(), (length + 1) * sizeof(WCHAR));
  return length;
}

extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (!hMem || emu::local_free(hMem)) return nullptr;
  emu::err("kernel32", "LocalFree(%p): not a live block of the local heap", hMem);
  SetLastError(ERROR_INVALID_HANDLE);
  return hMem;
}
