// Restoring a device: the installer program run in its restore mode, over the
// installer pipe as an installation is (install_driver_internal), under a
// machine-wide guard of its own.
#include <cstdio>
#include <cstring>

#include "libtarn/core/entry_guard.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/install/install_driver.h"
#include "libtarn/install/progress_dialog.h"
#include "libtarn/package/extract.h"
#include "protocol/previous_drivers.h"

namespace {

const char* const function = "tarn_restore_driver";

// What the installer program is told about the device: its hardware ID as
// the tool's INFs name it, and the present device.
struct restore_target {
  char hardware_id[40];
  tarn_device device;
};

}  // namespace

extern "C" int tarn_restore_driver(tarn_device* device_info, const char* path, tarn_install_options* options) {
  entry_guard guard(function);
  if (guard.result() != TARN_SUCCESS) return guard.result();
  if (int r = check_windows_version(function); r != TARN_SUCCESS) return r;
  if (!device_info) return TARN_ERR_INVALID_PARAM;

  restore_target target{};
  if (device_info->is_composite)
    format_truncated(target.hardware_id, sizeof target.hardware_id, "USB\\VID_%04X&PID_%04X&MI_%02X",
                     device_info->vid, device_info->pid, device_info->mi);
  else
    format_truncated(target.hardware_id, sizeof target.hardware_id, "USB\\VID_%04X&PID_%04X", device_info->vid,
                     device_info->pid);
  target.device = *device_info;
  target.device.next = nullptr;
  target.device.hardware_id = target.hardware_id;
  target.device.upper_filter = nullptr;
  tarn_log(LOG_DEBUG, function, "Restoring %s", target.hardware_id);

  utf8_ptr temp;
  const char* directory = path;
  if (!directory || !*directory) {
    temp.reset(get_env_utf8("TEMP"));
    directory = temp ? temp.get() : "";
  }
  if (int r = extract_installers(directory); r != TARN_SUCCESS) return r;

  // A restore never runs the filter installer.
  tarn_install_options restore_options = options ? *options : tarn_install_options{nullptr, 0, 0};
  restore_options.use_filter_driver = 0;
  install_params params{&target.device, directory, INSTALLER_RESTORE_ARGUMENT, &restore_options};
  if (restore_options.progress_window)
    return run_with_progress_bar(static_cast<HWND>(restore_options.progress_window), install_driver_internal,
                                 &params);
  return install_driver_internal(&params);
}

extern "C" int tarn_get_previous_driver(const char* device_id, char* text, uint32_t size) {
  if (!text || size == 0) return TARN_ERR_INVALID_PARAM;
  text[0] = '\0';
  driver_state state;
  if (!read_previous_driver(device_id, &state)) return TARN_ERR_NOT_FOUND;
  format_truncated(text, size, "%s", describe(state).c_str());
  return TARN_SUCCESS;
}
