// Installing a prepared driver package for one device.
#include "libtarn/install/install_driver.h"

#include <cstring>
#include <utility>

#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/entry_guard.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/install/launch.h"
#include "libtarn/install/pipe_server.h"
#include "libtarn/install/progress_dialog.h"
#include "libtarn/install/read_loop.h"
#include "protocol/previous_drivers.h"

namespace {

typedef DWORD(WINAPI* CMP_WaitNoPendingInstallEvents_fn)(DWORD timeout);

// The protocol state of one installation, given back on every way out.
class installation_state {
 public:
  installation_state(tarn_device* device, int filter_mode) {
    pipe_state.current_device = device;
    pipe_state.filter_mode = filter_mode;
    pipe_state.read_timeout_ms = PIPE_TIMEOUT_FINITE_MS;
  }
  ~installation_state() {
    // A "Windows Security" prompt the installation left open goes with it.
    DestroyWindow(find_security_window());
    pipe_state.current_device = nullptr;
    close_pipe();
  }
  void close_pipe() {
    file_handle(std::exchange(pipe_state.pipe_handle, INVALID_HANDLE_VALUE)).reset();
  }
  installation_state(const installation_state&) = delete;
  installation_state& operator=(const installation_state&) = delete;
};

}  // namespace

int install_driver_internal(void* argument) {
  const char* const function = "install_driver_internal";
  const install_params& params = *static_cast<const install_params*>(argument);
  // Held to the very end: closing it is what lets the next installation in.
  entry_guard guard(function);
  if (guard.result() != TARN_SUCCESS) return guard.result();
  if (int r = check_windows_version(function); r != TARN_SUCCESS) return r;

  dll_library setupapi("SetupAPI");
  auto* wait_pending = DLL_RESOLVE_FN(setupapi, CMP_WaitNoPendingInstallEvents, function);
  if (!wait_pending) return TARN_ERR_RESOURCE;

  installation_state state(params.device, params.options ? params.options->use_filter_driver : 0);

  utf8_ptr temp;
  const char* directory = params.path;
  if (!directory || !*directory) {
    temp.reset(get_env_utf8("TEMP"));
    directory = temp ? temp.get() : "";
    tarn_log(LOG_INFO, function, "No path provided - installing from '%s'", directory);
  }

  if (!params.device || !params.inf_name) {
    tarn_log(LOG_ERROR, function, "One of the required parameter is NULL");
    return TARN_ERR_INVALID_PARAM;
  }

  if (!params.options) {
    tarn_log(LOG_DEBUG, function, "CMP_WaitNoPendingInstallEvents not available");
  } else if (wait_pending(params.options->pending_timeout_ms) == WAIT_TIMEOUT) {
    tarn_log(LOG_WARNING, function, "Timeout expired while waiting for another pending installation - aborting");
    return TARN_ERR_PENDING_INSTALLATION;
  }

  pipe_state.pipe_handle = create_server_pipe();
  if (pipe_state.pipe_handle == INVALID_HANDLE_VALUE) {
    tarn_log(LOG_ERROR, function, "Could not create read pipe: %s", windows_error_text(0));
    return TARN_ERR_RESOURCE;
  }
  kernel_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return TARN_ERR_RESOURCE;

  child_process child;
  bool filter_mode = pipe_state.filter_mode != 0;
  if (int r = launch_child(*params.device, directory, params.inf_name, filter_mode, &child); r != TARN_SUCCESS)
    return r;
  // In filter mode the pipe's one client is the tool's own end that the
  // child writes through.
  DWORD client_pid = filter_mode ? GetCurrentProcessId() : GetProcessId(child.process.get());
  int result = serve_child(pipe_state.pipe_handle, event.get(), child.process.get(), client_pid);
  // A status ends the reading, not the installer: it still cleans up (the
  // restore-point policy among it). Let it finish before the next
  // installation may begin; with the pipe closed its messages cannot hold
  // it up.
  state.close_pipe();
  // A progress dialog that gives up meanwhile leaves no installer running.
  if (wait_for_child(child.process.get(), PIPE_TIMEOUT_FINITE_MS) == child_wait::cancelled)
    terminate_child(child.process.get());
  return result;
}

extern "C" int tarn_install_driver(tarn_device* device_info, const char* path, const char* inf_name,
                                   tarn_install_options* options) {
  const char* const function = "tarn_install_driver";
  install_params params{device_info, path, inf_name ? last_path_component(inf_name) : nullptr, options};
  // That name would set the installer program restoring instead.
  if (params.inf_name && std::strcmp(params.inf_name, INSTALLER_RESTORE_ARGUMENT) == 0) return TARN_ERR_INVALID_PARAM;
  if (options && options->progress_window) {
    tarn_log(LOG_DEBUG, function, "Using progress bar mode");
    return run_with_progress_bar(static_cast<HWND>(options->progress_window), install_driver_internal, &params);
  }
  tarn_log(LOG_DEBUG, function, "Using standard mode");
  return install_driver_internal(&params);
}
