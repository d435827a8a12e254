#include "core/processes/elevation.h"

#include <cstdlib>
#include <cstring>

#include "core/machine/machine.h"

namespace emu {

bool process_elevated() {
  if (const char* v = std::getenv("TARN_EMU_ELEVATED")) {
    if (std::strcmp(v, "1") == 0) return true;
    if (std::strcmp(v, "0") == 0) return false;
  }
  return machine().get<bool>("/user/elevated", true);
}

}  // namespace emu
