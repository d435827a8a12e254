// SetupUninstallOEMInfW (setupapi): removes a published package ("oemN.inf",
// a name in %WINDIR%\INF, no path) from the machine's driver store
// (core/pnp/pnp_manager.h).
#include <setupapi.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/pnp/pnp_manager.h"
#include "core/processes/elevation.h"

// Checks the name, then the flags, then elevation, so only the first failure is reported and the
// driver store is reached only when all three pass. A single error code feeds the trace, the last
// error and the return value.
extern "C" BOOL WINAPI SetupUninstallOEMInfW(PCWSTR InfFileName, DWORD Flags, PVOID Reserved) {
  if (emu::faulted<"SetupUninstallOEMInfW">()) return FALSE;
  DWORD error = 0;
  // A null name becomes the empty string, which the next test refuses.
  std::string name = InfFileName ? emu::to_utf8(std::u16string(InfFileName, emu::wide_length(InfFileName))) : "";
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos || Reserved) error = ERROR_INVALID_PARAMETER;
  else if (Flags & ~static_cast<DWORD>(SUOI_FORCEDELETE)) error = ERROR_INVALID_FLAGS;
  else if (!emu::process_elevated()) error = ERROR_ACCESS_DENIED;
  else error = emu::uninstall_oem_inf(name, Flags & SUOI_FORCEDELETE);
  emu::trace("setupapi", "SetupUninstallOEMInfW(%s, 0x%lx) = %lu", name.c_str(), static_cast<unsigned long>(Flags),
             static_cast<unsigned long>(error));
  // Set after the trace so that logging cannot disturb it; success stores 0.
  SetLastError(error);
  return error == 0;
}
