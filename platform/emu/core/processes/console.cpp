// The console of this process (core/processes/console.h).
#include "core/processes/console.h"

#include "core/machine/machine.h"

namespace emu {

Console& console() {
  static Console* c = new Console;
  return *c;
}

std::string& current_title(Console& c) {
  const emu::Machine& m = emu::machine();
  std::string root = m.root().string();
  std::string configured = m.get<std::string>("/console/title", "");
  if (root != c.root || configured != c.configured) {
    c.root = root;
    c.configured = configured;
    c.title = configured;
  }
  return c.title;
}

std::string console_title() {
  Console& c = console();
  std::lock_guard<std::mutex> lock(c.lock);
  return current_title(c);
}

}  // namespace emu
