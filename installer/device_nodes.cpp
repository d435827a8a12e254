#include "installer/device_nodes.h"

#include <cstring>

#include "common/unique_handle.h"
#include "installer/system_dlls.h"
#include "protocol/installer_pipe.h"

namespace {
// The configuration flag that has Plug and Play install the device again
// when it next appears (regstr.h's CONFIGFLAG_REINSTALL).
constexpr DWORD config_flag_reinstall = 0x20;
}  // namespace

int reenumerate_device(const char* device_id) {
  const char* name = device_id ? device_id : "<root>";
  pipe_log("re-enumerating driver node %s...", name);
  DEVINST node = 0;
  CONFIGRET result = pCM_Locate_DevNodeA(&node, const_cast<char*>(device_id), CM_LOCATE_DEVNODE_NORMAL);
  if (result != CR_SUCCESS) {
    pipe_log("failed to locate device_id %s: %x\n", name, static_cast<unsigned>(result));
    return -1;
  }
  result = pCM_Reenumerate_DevNode(node, CM_REENUMERATE_RETRY_INSTALLATION);
  if (result != CR_SUCCESS) {
    pipe_log("failed to re-enumerate device node: CR code %X", static_cast<unsigned>(result));
    return -1;
  }
  pipe_log("re-enumeration succeeded...");
  return 0;
}

void flag_phantom_devices(const char* hardware_id) {
  const char* wanted = hardware_id ? hardware_id : "<NULL>";
  // Without DIGCF_PRESENT: the devices seen before are what we look for.
  device_info_set devices(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_ALLCLASSES));
  if (!devices) return;
  int flagged = 0;
  SP_DEVINFO_DATA device;
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices.get(), index, &device); ++index) {
    char ids[256];
    if (!SetupDiGetDeviceRegistryPropertyA(devices.get(), &device, SPDRP_HARDWAREID, nullptr,
                                           reinterpret_cast<BYTE*>(ids), sizeof(ids), nullptr))
      continue;
    ids[sizeof(ids) - 1] = '\0';  // a list cut by the buffer still ends
    if (std::strncmp(ids, wanted, sizeof(ids)) != 0) continue;
    ULONG status = 0, problem = 0;
    if (pCM_Get_DevNode_Status(&status, &problem, device.DevInst, 0) != CR_NO_SUCH_DEVINST) continue;
    DWORD flags = 0;
    if (!SetupDiGetDeviceRegistryPropertyA(devices.get(), &device, SPDRP_CONFIGFLAGS, nullptr,
                                           reinterpret_cast<BYTE*>(&flags), sizeof(flags), nullptr)) {
      pipe_log("could not read SPDRP_CONFIGFLAGS for phantom device %s", ids);
      continue;
    }
    flags |= config_flag_reinstall;
    if (!SetupDiSetDeviceRegistryPropertyA(devices.get(), &device, SPDRP_CONFIGFLAGS,
                                           reinterpret_cast<const BYTE*>(&flags), sizeof(flags))) {
      pipe_log("could not write SPDRP_CONFIGFLAGS for phantom device %s", ids);
      continue;
    }
    ++flagged;
  }
  if (flagged > 0) pipe_log("flagged %d removed devices for reinstallation", flagged);
}
