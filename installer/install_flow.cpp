#include "installer/install_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "installer/device_nodes.h"
#include "installer/device_restore.h"
#include "installer/install_error.h"
#include "installer/previous_driver.h"
#include "installer/restore_policy.h"
#include "installer/syslog_relay.h"
#include "installer/system_dlls.h"
#include "platform/win32.h"
#include "protocol/installer_pipe.h"
#include "protocol/previous_drivers.h"
#include "tarn_error.h"

namespace {

constexpr int path_size = 512;

using argument_table = std::vector<std::optional<std::string>>;

// The arguments in UTF-8: from the run-time's UTF-16 copy where it has one,
// else as the process received them. False when the table cannot be had.
bool utf8_arguments(int argc, char** argv, argument_table* args) {
  try {
    if (!p__wgetmainargs) {
      pipe_log("unable to access UTF-16 args - trying ANSI");
      for (int i = 0; i < argc; ++i) args->emplace_back(argv[i] ? std::optional<std::string>(argv[i]) : std::nullopt);
      return true;
    }
    int wide_argc = 0;
    WCHAR** wide_argv = nullptr;
    WCHAR** wide_env = nullptr;
    crt_startup_info startup = {0};
    if (p__wgetmainargs(&wide_argc, &wide_argv, &wide_env, 1, &startup) < 0 || !wide_argv) return false;
    args->resize(static_cast<std::size_t>(wide_argc));
    for (int i = 0; i < wide_argc; ++i) {
      if (!wide_argv[i]) continue;
      (*args)[static_cast<std::size_t>(i)] = wide_to_utf8_string(wide_argv[i]);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// "<working directory>\<inf name>", cut to the path buffer; false when the
// working directory has no absolute UTF-8 form.
bool inf_path_of(const std::string& inf_name, char (&inf_path)[path_size]) {
  WCHAR directory[path_size];
  DWORD length = GetFullPathNameW(WIDE("."), path_size, directory, nullptr);
  if (length == 0 || length >= path_size) return false;
  char directory_utf8[path_size];
  if (wide_to_utf8_buffer(directory, directory_utf8, path_size) <= 0) return false;
  std::string path = std::string(directory_utf8) + "\\" + inf_name;
  std::size_t kept = std::min(path.size(), sizeof(inf_path) - 1);  // cut to fit
  std::memcpy(inf_path, path.data(), kept);
  inf_path[kept] = '\0';
  return true;
}

// A UTF-8 text in the system's 512-unit buffer; false when it does not fit.
bool to_system_text(const char* text, WCHAR (&wide)[path_size]) {
  return utf8_to_wide_buffer(text, wide, path_size) > 0;
}

// Forces the package onto the present devices of `hardware_id`; on failure
// `error` is the call's last error, which may be 0 (the system said nothing).
bool install_for_devices(const char* hardware_id, const char* inf_path, DWORD* error) {
  WCHAR hardware_id_w[path_size], inf_path_w[path_size];
  // A text the system cannot take is what it would call an invalid one.
  if (!to_system_text(hardware_id, hardware_id_w) || !to_system_text(inf_path, inf_path_w)) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (pUpdateDriverForPlugAndPlayDevicesW(nullptr, hardware_id_w, inf_path_w, INSTALLFLAG_FORCE, nullptr))
    return true;
  *error = GetLastError();
  return false;
}

// Stages the package in the driver store, giving its store name; on failure
// `error` is the call's last error, as above.
bool stage_package(const char* inf_path, char (&staged_name)[path_size], DWORD* error) {
  WCHAR inf_path_w[path_size], staged_w[path_size];
  if (!to_system_text(inf_path, inf_path_w)) {
    *error = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!SetupCopyOEMInfW(inf_path_w, nullptr, SPOST_PATH, 0, staged_w, path_size, nullptr, nullptr) ||
      wide_to_utf8_buffer(staged_w, staged_name, path_size) <= 0) {
    *error = GetLastError();
    return false;
  }
  return true;
}

}  // namespace

// The tool waits without limit meanwhile: the system calls and the
// re-enumeration after them can take long, and a tool that timed this
// program out would end it before it put the restore-point policy back.
// The policy goes back as soon as the system calls are done, before the
// re-enumeration: a tool that gives up on its own (its progress window's
// time limit) ends this program all the same.
int install_or_stage(const char* device_id, const char* hardware_id, const char* inf_path) {
  pipe_send_code(PIPE_MSG_TIMEOUT_INFINITE);
  int status = 0;
  bool installed = false;
  bool staged = false;
  char staged_path[path_size] = "";
  bool recorded = false;
  if (hardware_id) {
    // What the device had, so that a restore can say what it gave back.
    recorded = record_previous_driver(device_id);
    pipe_log("Installing driver for %s - please wait...", hardware_id);
    DWORD error = 0;
    if (install_for_devices(hardware_id, inf_path, &error)) {
      pipe_log("driver update completed");
      installed = true;
    } else {
      status = map_install_error(error, inf_path);
    }
  }
  if (!installed && status == 0) {
    pipe_log("Copying inf file (for the next time device is plugged) - please wait...");
    DWORD error = 0;
    if (stage_package(inf_path, staged_path, &error)) {
      pipe_log("copied inf to %s", staged_path);
      staged = true;
    } else {
      status = map_install_error(error, inf_path);
    }
  }
  // Nothing of this run's is on the machine for a restore to give back.
  if (recorded && !installed && !staged) forget_previous_driver(device_id);
  set_restore_point_policy(false);
  if (installed || staged) {
    std::string published = staged ? std::string(last_path_component(staged_path)) : current_driver(device_id).inf;
    if (!published.empty()) remove_earlier_packages(inf_path, published);
  }
  // Removed devices of this ID are to get the staged package when they
  // come back.
  if (!installed && status == 0) flag_phantom_devices(hardware_id);
  if (installed || staged) reenumerate_device(device_id);
  pipe_send_code(PIPE_MSG_TIMEOUT_FINITE);
  return status;
}

int run_installation(int argc, char** argv) {
  argument_table converted;
  argument_table* args = &converted;
  if (!init_dlls()) {
    pipe_log("could not init DLLs");
    return TARN_ERR_RESOURCE;
  }
  // The policy object needs a single-threaded apartment on this thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (!utf8_arguments(argc, argv, args)) return TARN_ERR_RESOURCE;
  if (args->size() < 2 || !(*args)[1]) {
    const char* program = !args->empty() && (*args)[0] ? (*args)[0]->c_str() : "installer";
    std::printf("usage: %s <inf_name>\n", program);
    pipe_log("missing inf_name parameter");
    return TARN_ERR_INVALID_PARAM;
  }
  const std::string& inf_name = *(*args)[1];
  pipe_log("got parameter %s", inf_name.c_str());
  char inf_path[path_size];
  if (!inf_path_of(inf_name, inf_path)) {
    pipe_log("could not retrieve absolute path of working directory");
    return TARN_ERR_ACCESS;
  }
  const char* device_id = req_id(PIPE_MSG_GET_DEVICE_ID);
  const char* hardware_id = req_id(PIPE_MSG_GET_HARDWARE_ID);
  req_id(PIPE_MSG_GET_USER_SID);  // part of the exchange; nothing here uses it

  start_syslog_relay();
  set_restore_point_policy(true);
  if (inf_name == INSTALLER_RESTORE_ARGUMENT) return restore_device(device_id, hardware_id);
  return install_or_stage(device_id, hardware_id, inf_path);
}

