// Device information sets: the devices that SetupDiGetClassDevsA selected,
// as positions in the machine's device tree.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <setupapi.h>

#include "core/objects/handles.h"

namespace emu {

class DeviceInfoSet : public Object {
 public:
  static constexpr HandleKind handle_kind = HandleKind::device_info_set;
  HandleKind kind() const override { return handle_kind; }
  bool kernel_object() const override { return false; }

  std::vector<std::size_t> members;  // positions in the device tree
};

// The set behind `set` and the tree position of `data`'s device, or none
// with the last error set (ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER).
std::shared_ptr<DeviceInfoSet> find_device_info_set(HDEVINFO set);
std::optional<std::size_t> find_member(const DeviceInfoSet& set, const SP_DEVINFO_DATA* data);

}  // namespace emu
