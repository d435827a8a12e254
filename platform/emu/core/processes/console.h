// The console of this process: its title, which GetConsoleTitleA and
// SetConsoleTitleA (kernel32) read and write and the console window of the
// desktop (core/processes/desktop.h) shows.
//
// The title starts as the machine's "/console/title". Titles are kept as the
// bytes the A functions take.
#pragma once

#include <mutex>
#include <string>

namespace emu {

struct Console {
  std::mutex lock;
  // The machine (root and configured title) the title was set up from; a
  // process that switches machines, as the tests do, gets that machine's
  // console.
  std::string root, configured;
  std::string title;
};

// This process's console.
Console& console();

// The title, set up afresh when the machine has changed. Called with the
// lock held.
std::string& current_title(Console& c);

// The current console title.
std::string console_title();

}  // namespace emu
