// Registry keys whose values come from the machine configuration (a device's
// driver key): made by advapi32, opened by setupapi.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include <winreg.h>

namespace emu {

// A new key handle over `values` (a JSON object, values as in
// core/files/reg_data.h). `path` names the key in trace lines; `where` is the
// JSON pointer of the values, for configuration errors.
HKEY open_configured_key(std::string path, nlohmann::json values, std::string where);

}  // namespace emu
