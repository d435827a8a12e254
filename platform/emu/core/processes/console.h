// The console of this process, for the other parts of the emulation (the
// console window of user32 shows its title).
#pragma once

#include <string>

namespace emu {

// The current console title.
std::string console_title();

}  // namespace emu
