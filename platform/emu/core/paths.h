// Windows paths on the emulated machine: "\" and "/" both separate;
// "C:\..." maps into the root's drive folder (drive_c); a root-relative path
// ("\x") lies on the current drive; a host absolute path ("/tmp/x", a "/"
// first) is taken as it is; a relative path stays relative to the working
// directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace emu {

std::filesystem::path host_path(std::string_view windows_path);
std::filesystem::path host_path(std::u16string_view windows_path);

// The folder of drive `letter` ('c') under the machine root.
std::filesystem::path drive_dir(char letter);

// The drive ('c'...) whose folder holds the working directory; a working
// directory outside the machine's drives is on the system drive, C.
char current_drive();

}  // namespace emu
