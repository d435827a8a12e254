// What each key of a machine configuration must hold. The whole
// configuration is checked when a process first uses the machine, so that a
// bad value ends the process before it has done anything, naming the file
// and the key, instead of ending it mid-run where a call first reads it.
#pragma once

namespace emu {

class Machine;

// Ends the process (status 125, "has a bad value at <key>: ...") at the
// first value that is not what its reader takes. Keys no reader knows are
// left alone.
void check_machine_config(const Machine& machine);

}  // namespace emu
