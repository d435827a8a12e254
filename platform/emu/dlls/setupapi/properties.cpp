// SetupDiGetDeviceRegistryPropertyA/W and SetupDiGetDevicePropertyW
// (setupapi): the A form gives texts in the ANSI code page and sizes in
// bytes of that text; lists end with a second terminator.
#include <cstring>
#include <string>

#include <devpkey.h>
#include <setupapi.h>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/pnp/device_tree.h"
#include "core/processes/elevation.h"
#include "dlls/setupapi/devinfo.h"

// Reads device properties out of the device tree and writes the configuration flags back to it.
// The calls first resolve the set handle and the record to a tree position, then check their
// arguments, and after that consult injected faults. The A and W registry property readers share
// registry_property and differ in the text encoding; the readers end in give_property, which
// handles the size protocol. The last error for a failed handle or record lookup is set by the
// lookup itself, so these functions just return FALSE.
extern "C" const DEVPROPKEY DEVPKEY_Device_BusReportedDeviceDesc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};

namespace {

// Both parts must match, because properties of one category share the fmtid and differ in the pid.
bool same_key(const DEVPROPKEY& a, const DEVPROPKEY& b) { return a.fmtid == b.fmtid && a.pid == b.pid; }

// Copies `bytes` out as the property functions do: the required size always,
// the data only when it fits.
BOOL give_property(const std::vector<BYTE>& bytes, PBYTE buffer, DWORD buffer_size, PDWORD required_size) {
  DWORD size = static_cast<DWORD>(bytes.size());
  if (required_size) *required_size = size;
  // With 6 bytes to give and a buffer of 4, the caller gets FALSE, a required size of 6 and an
  // untouched buffer. A null buffer of size 0 also ends here when there is data, which is how
  // callers ask for the size.
  if (buffer_size < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, bytes.data(), size);
  return TRUE;
}

BOOL registry_property(emu::FaultCall api, bool ansi, HDEVINFO set_handle, PSP_DEVINFO_DATA data, DWORD property,
                       PDWORD reg_type, PBYTE buffer, DWORD buffer_size, PDWORD required_size) {
  auto set = emu::find_device_info_set(set_handle);
  if (!set) return FALSE;
  std::optional<std::size_t> device = emu::find_member(*set, data);
  if (!device) return FALSE;
  // Both as Wine answers them.
  if (property >= SPDRP_MAXIMUM_PROPERTY || (!buffer && buffer_size)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (api.faulted()) return FALSE;
  emu::RegData value;
  switch (emu::device_registry_property(*device, property, &value)) {
    case emu::PropertyLookup::not_modelled:
      emu::fixme("setupapi", "%s: property 0x%lx not modelled", api.name(), static_cast<unsigned long>(property));
      SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
      return FALSE;
    case emu::PropertyLookup::absent:
      SetLastError(ERROR_INVALID_DATA);
      return FALSE;
    case emu::PropertyLookup::found:
      break;
  }
  if (reg_type) *reg_type = value.type;
  return give_property(ansi ? emu::ansi_bytes(value) : emu::wide_bytes(value), buffer, buffer_size, required_size);
}

}  // namespace

extern "C" BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                         DWORD Property, PDWORD PropertyRegDataType,
                                                         PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                         PDWORD RequiredSize) {
  return registry_property(emu::fault_call<"SetupDiGetDeviceRegistryPropertyA">(), true, DeviceInfoSet, DeviceInfoData,
                           Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize, RequiredSize);
}

extern "C" BOOL WINAPI SetupDiGetDeviceRegistryPropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                         DWORD Property, PDWORD PropertyRegDataType,
                                                         PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                         PDWORD RequiredSize) {
  return registry_property(emu::fault_call<"SetupDiGetDeviceRegistryPropertyW">(), false, DeviceInfoSet, DeviceInfoData,
                           Property, PropertyRegDataType, PropertyBuffer, PropertyBufferSize, RequiredSize);
}

extern "C" BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                 const DEVPROPKEY* PropertyKey, DEVPROPTYPE* PropertyType,
                                                 PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                                 PDWORD RequiredSize, DWORD Flags) {
  auto set = emu::find_device_info_set(DeviceInfoSet);
  if (!set) return FALSE;
  std::optional<std::size_t> device = emu::find_member(*set, DeviceInfoData);
  if (!device) return FALSE;
  if (Flags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return FALSE;
  }
  if (!PropertyKey || !PropertyType || (!PropertyBuffer && PropertyBufferSize)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (emu::faulted<"SetupDiGetDevicePropertyW">()) return FALSE;
  if (!same_key(*PropertyKey, DEVPKEY_Device_BusReportedDeviceDesc)) {
    EMU_NOT_IMPLEMENTED("setupapi", "device properties other than the bus-reported description");
    return FALSE;
  }
  std::optional<std::u16string> desc = emu::device_bus_reported_desc(*device);
  if (!desc) {
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
  emu::RegData value;
  value.type = REG_SZ;
  value.strings.push_back(*desc);
  *PropertyType = DEVPROP_TYPE_STRING;
  return give_property(emu::wide_bytes(value), PropertyBuffer, PropertyBufferSize, RequiredSize);
}

extern "C" BOOL WINAPI SetupDiSetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                                         DWORD Property, const BYTE* PropertyBuffer,
                                                         DWORD PropertyBufferSize) {
  auto set = emu::find_device_info_set(DeviceInfoSet);
  if (!set) return FALSE;
  std::optional<std::size_t> device = emu::find_member(*set, DeviceInfoData);
  if (!device) return FALSE;
  if (Property >= SPDRP_MAXIMUM_PROPERTY || (!PropertyBuffer && PropertyBufferSize)) {
    SetLastError(ERROR_INVALID_REG_PROPERTY);
    return FALSE;
  }
  if (Property != SPDRP_CONFIGFLAGS) {
    EMU_NOT_IMPLEMENTED("setupapi", "setting properties other than the configuration flags");
    return FALSE;
  }
  if (PropertyBufferSize != sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  if (emu::faulted<"SetupDiSetDeviceRegistryPropertyA">()) return FALSE;
  if (!emu::process_elevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DWORD flags = 0;
  std::memcpy(&flags, PropertyBuffer, sizeof flags);
  emu::update_device(*device, [&](nlohmann::json& d) { d["config_flags"] = flags; });
  emu::trace("setupapi", "%s: config flags 0x%lx", emu::device_instance_id(*device).c_str(),
             static_cast<unsigned long>(flags));
  return TRUE;
}
