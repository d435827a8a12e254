// Windows paths on the emulated machine: "\" and "/" both separate;
// "C:\..." maps into the root's drive folder (drive_c); a root-relative path
// ("\x") lies on the current drive; a host absolute path ("/tmp/x", a "/"
// first) is taken as it is; a relative path stays relative to the working
// directory. A working directory outside the machine's drives lies on the
// host's file system, which is then the current drive (as Wine's Z: is):
// "\tmp\x", a host path written the Windows way, is /tmp/x there.
// On the machine's drives names compare without regard to (ASCII) case, as
// Windows compares them: "C:\Windows\inf" is the folder drive_c/Windows/INF.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace emu {

std::filesystem::path host_path(std::string_view windows_path);
std::filesystem::path host_path(std::u16string_view windows_path);

// The folder of drive `letter` ('c') under the machine root.
std::filesystem::path drive_dir(char letter);

// The drive ('c'...) whose folder holds the working directory, or 0 when it
// lies outside the machine's drives.
char current_drive();

}  // namespace emu
