// The English message texts FormatMessageW serves for FORMAT_MESSAGE_FROM_SYSTEM.
//
// Each text is Windows' own, as its message tables store it (ending in
// "\r\n", inserts such as "%1" left in place). A code that is not listed
// answers ERROR_MR_MID_NOT_FOUND, so only texts known to be exact belong here.
#pragma once

#include <cstddef>

#include <winnt.h>

namespace emu {

struct MessageText {
  DWORD id;
  const char* text;  // ASCII
};

// One table of texts.
struct MessageTable {
  const MessageText* entries;
  std::size_t count;
};

// The text of message `id`, or null when no table has it.
const char* system_message_text(DWORD id);

}  // namespace emu

// Defines a MessageTable named `var` from MessageText entries. A component
// that has texts of its own (SetupAPI, the crypto DLLs) defines its table
// with this and adds it to the list in dlls/kernel32/error_texts.cpp.
#define EMU_MESSAGE_TABLE(var, ...)                                        \
  static const ::emu::MessageText var##_entries[] = {__VA_ARGS__};         \
  extern const ::emu::MessageTable var;                                    \
  const ::emu::MessageTable var = {var##_entries, sizeof(var##_entries) / sizeof(var##_entries[0])}
