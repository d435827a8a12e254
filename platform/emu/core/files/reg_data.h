// Typed registry-style values, as device properties and registry values hold
// them, and their bytes as the wide (W) and ANSI (A) functions return them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <winnt.h>

namespace emu {

struct RegData {
  DWORD type = 0;                       // REG_SZ, REG_MULTI_SZ, REG_DWORD...
  std::vector<std::u16string> strings;  // REG_SZ: one; REG_MULTI_SZ: any number
  std::vector<BYTE> binary;             // the other types
};

// A value written in the machine configuration: a string is a REG_SZ, an
// array of strings a REG_MULTI_SZ, an unsigned number a REG_DWORD. Anything
// else is a configuration error at `where` (a JSON pointer).
// Other types are written {"type": 3, "hex": "0102"}.
RegData reg_data_from_json(const nlohmann::json& value, const std::string& where);
// The form above that reads back as `data`.
nlohmann::json reg_data_to_json(const RegData& data);

// UTF-16, each string terminated, a REG_MULTI_SZ list with one more
// terminator after the last string.
std::vector<BYTE> wide_bytes(const RegData& data);
// The same texts in the machine's ANSI code page, one byte per terminator.
std::vector<BYTE> ansi_bytes(const RegData& data);

// Text in the machine's ANSI code page ("/machine/ansi_code_page", 1252 by
// default); a character the code page lacks becomes "?".
std::string to_ansi(std::u16string_view text);

}  // namespace emu
