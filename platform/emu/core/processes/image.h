// The architecture a host program stands for. A host build of a Windows
// program of another architecture (the x86 installer on an x64 machine)
// defines, in one of its own sources,
//   extern "C" const unsigned short tarn_emu_image_machine = 0x014C;
// which CMake's emu_image_machine(<target> x86) writes for it. IsWow64Process
// and IsWow64Process2 then answer for that architecture in that process.
#pragma once

#include <winnt.h>

extern "C" const unsigned short tarn_emu_image_machine __attribute__((weak));

namespace emu {

// The program's own machine type; 0 when it does not say.
inline USHORT image_machine() { return &tarn_emu_image_machine ? tarn_emu_image_machine : 0; }

}  // namespace emu
