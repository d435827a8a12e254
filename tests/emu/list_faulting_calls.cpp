// Prints the calls of the emulation that honour the machine's `faults`, one
// a line, as the code records them (core/machine/fault.h); faults_documented.py
// holds docs/emulated-machine.md to this list.
#include <cstdio>
#include <string>

#include "core/machine/fault.h"

int main() {
  for (const std::string& name : emu::faulting_calls()) std::printf("%s\n", name.c_str());
  return 0;
}
