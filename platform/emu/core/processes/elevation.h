// Whether this process runs elevated on the emulated machine.
//
// TARN_EMU_ELEVATED=1 in the environment means elevated and =0 means not
// (an accepted "runas" passes 1 to the child); without either, the machine's
// "/user/elevated" decides (default true: the user is an elevated admin).
#pragma once

namespace emu {

bool process_elevated();

}  // namespace emu
