// The default machine: Windows 10 x64 (10.0.19045), an elevated
// administrator, an elevation prompt that accepts. Later parts of the
// emulation add their own sections (devices, stores...) here.
#include "core/machine.h"

namespace emu {

nlohmann::json default_machine_config() {
  return nlohmann::json::parse(R"json({
  "windows": {
    "major": 10,
    "minor": 0,
    "build": 19045,
    "platform_id": 2,
    "csd_version": "",
    "service_pack_major": 0,
    "service_pack_minor": 0,
    "product_type": 1,
    "get_version_ex_fails": "never"
  },
  "machine": {
    "native": "amd64",
    "process": "amd64",
    "ansi_code_page": 1252
  },
  "modules": {
    "missing": [],
    "missing_functions": {}
  },
  "user": {
    "name": "user",
    "sid": "S-1-5-21-1004336348-1177238915-682003330-1001",
    "elevated": true
  },
  "elevation_prompt": "accept",
  "console": {
    "window": true,
    "title": "C:\\Windows\\system32\\cmd.exe"
  },
  "environment": {
    "TEMP": "C:\\Users\\user\\AppData\\Local\\Temp",
    "TMP": "C:\\Users\\user\\AppData\\Local\\Temp",
    "WINDIR": "C:\\Windows",
    "SystemRoot": "C:\\Windows"
  },
  "clock": {
    "speed": 1
  },
  "faults": {}
})json");
}

}  // namespace emu
