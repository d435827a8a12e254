// CM_Get_Device_IDA (cfgmgr32): the instance ID of a device node of the
// machine's device tree. CR_* codes are the result; the last error is left
// alone.
#include <cstring>
#include <string>

#include <cfgmgr32.h>

#include "core/files/reg_data.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"
#include "core/pnp/device_tree.h"

extern "C" CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, PSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  if (!Buffer) return CR_INVALID_POINTER;
  if (ulFlags) return CR_INVALID_FLAG;
  if (auto fault = emu::fault_error<"CM_Get_Device_IDA">()) return *fault;
  std::optional<std::size_t> device = emu::device_index(dnDevInst);
  if (!device) return CR_NO_SUCH_DEVNODE;
  std::string id = emu::to_ansi(emu::to_wide(emu::device_instance_id(*device)));
  // The terminator is added when there is room; an ID that only just fits
  // comes back unterminated, one that does not fit is cut.
  std::size_t n = id.size() < BufferLen ? id.size() + 1 : BufferLen;
  std::memcpy(Buffer, id.c_str(), n);
  return id.size() > BufferLen ? CR_BUFFER_SMALL : CR_SUCCESS;
}
