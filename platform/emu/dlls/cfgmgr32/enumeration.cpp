// CM_Locate_DevNodeA, CM_Get_DevNode_Status and CM_Reenumerate_DevNode
// (cfgmgr32) over the machine's device tree. A removed device is known to
// the tree but has no device node: locating it fails unless phantoms are
// asked for, and its status is CR_NO_SUCH_DEVINST. CR_* codes are the
// result; the last error is left alone.
#include <cstring>
#include <string>
#include <vector>

#include <cfgmgr32.h>
#include <regstr.h>
#include <setupapi.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/pause_point.h"
#include "core/machine/text.h"
#include "core/pnp/device_tree.h"
#include "core/pnp/pnp_manager.h"

namespace {

// Answers device-node queries from the emulated device tree, where a device is an index inside and
// a DEVINST number towards the caller. Locating turns an instance ID into a DEVINST, which the
// status and re-enumeration calls turn back into an index. The root has its own constant and is
// handled before any index lookup. Status is not stored here but derived on each call from the
// device's configuration flags and driver key.
bool is_root_id(const char* id) { return !id || !*id || emu::iequals(id, "HTREE\\ROOT\\0"); }

// Gives 0 when the property is missing or is not exactly four bytes long, so callers see such a
// device as having no flags set.
DWORD config_flags(std::size_t device) {
  emu::RegData data;
  DWORD flags = 0;
  if (emu::device_registry_property(device, SPDRP_CONFIGFLAGS, &data) == emu::PropertyLookup::found &&
      data.binary.size() == sizeof flags)
    std::memcpy(&flags, data.binary.data(), sizeof flags);
  return flags;
}

}  // namespace

extern "C" CONFIGRET WINAPI CM_Locate_DevNodeA(PDEVINST pdnDevInst, DEVINSTID_A pDeviceID, ULONG ulFlags) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  *pdnDevInst = 0;
  if (ulFlags & ~static_cast<ULONG>(CM_LOCATE_DEVNODE_BITS)) return CR_INVALID_FLAG;
  if (auto fault = emu::fault_error<"CM_Locate_DevNodeA">()) return *fault;
  if (is_root_id(pDeviceID)) {
    *pdnDevInst = emu::root_devinst;
    return CR_SUCCESS;
  }
  std::optional<std::size_t> device = emu::find_device(pDeviceID);
  if (!device || (!emu::device_present(*device) && !(ulFlags & CM_LOCATE_DEVNODE_PHANTOM))) {
    emu::trace("cfgmgr32", "CM_Locate_DevNodeA(%s): no such device node", pDeviceID);
    return CR_NO_SUCH_DEVNODE;
  }
  *pdnDevInst = emu::device_devinst(*device);
  return CR_SUCCESS;
}

extern "C" CONFIGRET WINAPI CM_Get_DevNode_Status(PULONG pulStatus, PULONG pulProblemNumber, DEVINST dnDevInst,
                                                  ULONG ulFlags) {
  if (!pulStatus || !pulProblemNumber) return CR_INVALID_POINTER;
  if (ulFlags) return CR_INVALID_FLAG;
  if (auto fault = emu::fault_error<"CM_Get_DevNode_Status">()) return *fault;
  *pulStatus = 0;
  *pulProblemNumber = 0;
  if (dnDevInst == emu::root_devinst) {
    *pulStatus = DN_ROOT_ENUMERATED | DN_DRIVER_LOADED | DN_STARTED | DN_NT_ENUMERATOR | DN_NT_DRIVER;
    return CR_SUCCESS;
  }
  std::optional<std::size_t> device = emu::device_index(dnDevInst);
  if (!device) return CR_INVALID_DEVNODE;
  if (!emu::device_present(*device)) return CR_NO_SUCH_DEVINST;
  DWORD flags = config_flags(*device);
  if (flags & CONFIGFLAG_REINSTALL) {
    *pulStatus = DN_HAS_PROBLEM;
    *pulProblemNumber = CM_PROB_REINSTALL;
  } else if (!emu::device_driver_key(*device)) {
    *pulStatus = DN_HAS_PROBLEM;
    *pulProblemNumber = (flags & CONFIGFLAG_FAILEDINSTALL) ? CM_PROB_FAILED_INSTALL : CM_PROB_NOT_CONFIGURED;
  } else {
    *pulStatus = DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE | DN_NT_ENUMERATOR | DN_NT_DRIVER;
  }
  return CR_SUCCESS;
}

extern "C" CONFIGRET WINAPI CM_Reenumerate_DevNode(DEVINST dnDevInst, ULONG ulFlags) {
  if (ulFlags & ~static_cast<ULONG>(CM_REENUMERATE_BITS)) return CR_INVALID_FLAG;
  emu::pause_point("CM_Reenumerate_DevNode");
  if (auto fault = emu::fault_error<"CM_Reenumerate_DevNode">()) return *fault;
  std::vector<std::size_t> devices;
  if (dnDevInst == emu::root_devinst) {
    // A scan from the root finds the devices whose node was uninstalled.
    emu::rediscover_devices();
    for (std::size_t i = 0; i < emu::device_count(); ++i) devices.push_back(i);
  } else {
    std::optional<std::size_t> device = emu::device_index(dnDevInst);
    if (!device) return CR_INVALID_DEVNODE;
    if (!emu::device_present(*device)) return CR_NO_SUCH_DEVINST;
    devices.push_back(*device);
  }
  emu::trace("cfgmgr32", "CM_Reenumerate_DevNode(0x%lx, 0x%lx): %zu devices", static_cast<unsigned long>(dnDevInst),
             static_cast<unsigned long>(ulFlags), devices.size());
  // Only a retry installs what failed or is flagged for reinstallation.
  if (ulFlags & CM_REENUMERATE_RETRY_INSTALLATION) emu::retry_installations(devices);
  return CR_SUCCESS;
}
