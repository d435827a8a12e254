// SetupCopyOEMInfW (setupapi): stages an INF's package in the machine's
// driver store (core/pnp/pnp_manager.h) and gives its published name.
#include <setupapi.h>

#include <cstring>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/pnp/pnp_manager.h"
#include "core/pnp/setup_log.h"
#include "core/processes/elevation.h"

namespace {

}  // namespace

extern "C" BOOL WINAPI SetupCopyOEMInfW(PCWSTR SourceInfFileName, PCWSTR OEMSourceMediaLocation,
                                        DWORD OEMSourceMediaType, DWORD CopyStyle, PWSTR DestinationInfFileName,
                                        DWORD DestinationInfFileNameSize, PDWORD RequiredSize,
                                        PWSTR* DestinationInfFileNameComponent) {
  (void)OEMSourceMediaLocation;  // where the files came from, for later prompts only
  if (emu::faulted<"SetupCopyOEMInfW">()) return FALSE;
  if (!SourceInfFileName || !*SourceInfFileName || OEMSourceMediaType > SPOST_URL ||
      (!DestinationInfFileName && DestinationInfFileNameSize))
    return emu::fail(ERROR_INVALID_PARAMETER);
  if (CopyStyle) {
    EMU_NOT_IMPLEMENTED("setupapi", "copy styles other than 0");
    return FALSE;
  }
  if (!emu::process_elevated()) return emu::fail(ERROR_ACCESS_DENIED);
  std::u16string inf(SourceInfFileName, emu::wide_length(SourceInfFileName));
  emu::trace("setupapi", "SetupCopyOEMInfW(%s)", emu::to_utf8(inf).c_str());

  emu::SetupLogSection log("SetupCopyOEMInf - " + emu::to_utf8(inf));
  std::string name;
  DWORD error = emu::stage_driver_package(inf, log, &name);
  log.finish(error);
  if (error) return emu::fail(error);

  std::u16string destination = emu::to_wide(emu::windows_directory_of(emu::machine().config()) + "\\INF\\" + name);
  DWORD needed = static_cast<DWORD>(destination.size() + 1);
  if (RequiredSize) *RequiredSize = needed;
  if (!DestinationInfFileName) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (DestinationInfFileNameSize < needed) return emu::fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(DestinationInfFileName, destination.c_str(), needed * sizeof(WCHAR));
  if (DestinationInfFileNameComponent)
    *DestinationInfFileNameComponent = DestinationInfFileName + destination.size() - name.size();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
