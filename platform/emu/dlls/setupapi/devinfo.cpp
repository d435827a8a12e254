// SetupDiGetClassDevsA, SetupDiEnumDeviceInfo, SetupDiDestroyDeviceInfoList
// (setupapi), over the machine's device tree.
#include "dlls/setupapi/devinfo.h"

#include <string>

#include "core/machine/debug.h"
#include "core/machine/fault.h"
#include "core/machine/machine.h"
#include "core/machine/pause_point.h"
#include "core/machine/text.h"
#include "core/pnp/device_tree.h"

namespace emu {

// Builds device information sets by filtering the machine's device tree, and walks them for the
// caller. SetupDiGetClassDevsA stores the positions of the matching devices and returns a handle;
// SetupDiEnumDeviceInfo fills a caller's record from one member and marks it with that member's
// number. Functions that later receive the record go through find_member, which reads the mark to
// get back to the tree position. A record must therefore be used with the set that filled it.
std::shared_ptr<DeviceInfoSet> find_device_info_set(HDEVINFO set) {
  return find_handle_as<DeviceInfoSet>(set);
}

std::optional<std::size_t> find_member(const DeviceInfoSet& set, const SP_DEVINFO_DATA* data) {
  // The member is the one SetupDiEnumDeviceInfo filled the record for,
  // whatever its DevInst says.
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->Reserved == 0 ||
      data->Reserved > set.members.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // Reserved counts from 1, so that a zeroed record is recognised as unfilled: a value of 3
  // selects members[2].
  return set.members[data->Reserved - 1];
}

}  // namespace emu

namespace {

// A null or empty enumerator matches every device; otherwise the comparison with the instance ID's
// enumerator ignores case.
bool matches_enumerator(const std::string& instance_id, const char* enumerator) {
  return !enumerator || !*enumerator || emu::iequals(emu::instance_enumerator(instance_id), enumerator);
}

}  // namespace

extern "C" HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                                DWORD Flags) {
  (void)hwndParent;
  if (emu::faulted<"SetupDiGetClassDevsA">()) return INVALID_HANDLE_VALUE;
  if (Flags & (DIGCF_DEVICEINTERFACE | DIGCF_PROFILE)) {
    EMU_NOT_IMPLEMENTED("setupapi", "device interfaces and hardware profiles");
    return INVALID_HANDLE_VALUE;
  }
  if (!ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  // An enumerator no device has gives an empty set, as on Wine.
  auto set = std::make_shared<emu::DeviceInfoSet>();
  std::size_t count = emu::device_count();
  for (std::size_t i = 0; i < count; ++i) {
    if (!matches_enumerator(emu::device_instance_id(i), Enumerator)) continue;
    if ((Flags & DIGCF_PRESENT) && !emu::device_present(i)) continue;
    if (ClassGuid && !(Flags & DIGCF_ALLCLASSES)) {
      std::optional<GUID> guid = emu::device_class_guid(i);
      if (!guid || *guid != *ClassGuid) continue;
    }
    set->members.push_back(i);
  }
  emu::trace("setupapi", "SetupDiGetClassDevsA(%s, 0x%lx): %zu devices", Enumerator ? Enumerator : "(all)",
             static_cast<unsigned long>(Flags), set->members.size());
  return emu::insert_handle(set);
}

extern "C" BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
  emu::pause_point("SetupDiEnumDeviceInfo");
  auto set = emu::find_device_info_set(DeviceInfoSet);
  if (!set) return FALSE;
  if (!DeviceInfoData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (MemberIndex >= set->members.size()) {
    // Ends the usual loop in which callers raise the index from 0 until the call fails; an empty
    // set gives this at index 0.
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  std::size_t device = set->members[MemberIndex];
  std::optional<GUID> guid = emu::device_class_guid(device);
  if (guid) DeviceInfoData->ClassGuid = *guid;
  else std::memset(&DeviceInfoData->ClassGuid, 0, sizeof(GUID));
  DeviceInfoData->DevInst = emu::device_devinst(device);
  // One more than the index, since find_member treats 0 as unfilled: index 0 is stored as 1.
  DeviceInfoData->Reserved = MemberIndex + 1;
  return TRUE;
}

extern "C" BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  const emu::HandleKind kind = emu::HandleKind::device_info_set;
  return emu::remove_handle(DeviceInfoSet, &kind) ? TRUE : FALSE;
}
