// CommandLineToArgvW (shell32).
#include <windows.h>
#include <shellapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/processes/command_line.h"
#include "core/machine/debug.h"
#include "core/objects/local_memory.h"

// Splits a command line and packs the result into one allocation, pointer table first and strings
// behind it, so that the caller releases everything by freeing the returned pointer.
extern "C" LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs) {
  if (!pNumArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!lpCmdLine || !*lpCmdLine) {
    EMU_NOT_IMPLEMENTED("shell32", "CommandLineToArgvW of an empty line (the program's own path)");
    return nullptr;
  }
  std::vector<std::u16string> args = emu::split_command_line(lpCmdLine);
  std::size_t chars = 0;
  for (const std::u16string& a : args) chars += a.size() + 1;
  // One extra slot holds the closing null. For "a" and "bc" with 8-byte pointers, the table takes
  // 24 bytes and the text 5 characters, or 10 bytes, 34 in all.
  const std::size_t table = (args.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<char*>(emu::local_alloc(table + chars * sizeof(WCHAR)));
  if (!block) return nullptr;
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + table);
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *pNumArgs = static_cast<int>(args.size());
  return argv;
}
