// What an installation starts, and how: elevated, in the package directory.
#include "libtarn/install/launch.h"

#include <cstring>

#include "common/last_error.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/core/windows_version.h"
#include "protocol/pipe_protocol.h"

namespace {

// Turns a device and a package directory into a running process. launch_child composes folder,
// program name and arguments from the mode and the host's architecture, tests that the program
// exists, then picks a route: direct_launch when the user is already an administrator,
// shell_launch with an elevation request otherwise. Either route leaves the process handle in the
// caller's child_process. In filter mode the output handle is opened before that, because a child
// can inherit only what exists when it is created.
const char* const function = "install_driver_internal";

// The word becomes part of a file name, so an unlisted machine leads to
// "installer_unknown_arch.exe", which then has to pass the same existence test as the others.
const char* arch_word(std::uint16_t machine) {
  switch (machine) {
    case IMAGE_FILE_MACHINE_I386:
      return "x86";
    case IMAGE_FILE_MACHINE_AMD64:
      return "x64";
    case IMAGE_FILE_MACHINE_ARM64:
      return "arm64";
    default:
      return "unknown_arch";
  }
}

bool file_exists(const char* quoted_path) {
  last_error_keeper keep;
  wide_ptr wide(utf8_to_wide(quoted_path));
  bool exists = false;
  if (wide) {
    std::size_t n = wide_length(wide.get());
    WCHAR* path = wide.get();
    if (n >= 2 && path[0] == '"' && path[n - 1] == '"') {
      path[n - 1] = 0;
      ++path;
    }
    exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  }
  return exists;
}

// The filter installer's console output goes into the pipe through a
// second client end that the child inherits.
int open_output_end(child_process* child) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof(inherit);
  // Inheritance needs both this flag on the handle and the inherit argument that direct_launch
  // passes in filter mode.
  inherit.bInheritHandle = TRUE;
  child->output.reset(CreateFileA(INSTALLER_PIPE_NAME, GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child->output) {
    tarn_log(LOG_ERROR, function, "Could not create stdout endpoint: %s", windows_error_text(0));
    return TARN_ERR_RESOURCE;
  }
  return TARN_SUCCESS;
}

int shell_launch(const char* full_path, const char* arguments, const char* directory, child_process* child) {
  SHELLEXECUTEINFOA info{};
  info.cbSize = sizeof(info);
  // Asks the shell to hand back the process handle; without this flag hProcess stays empty and the
  // check below would reject every launch.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = "runas";
  // The full path, never a bare name the shell would look up elsewhere.
  info.lpFile = full_path;
  info.lpParameters = arguments;
  info.lpDirectory = directory;
  info.nShow = SW_HIDE;
  if (!shell_execute_ex_utf8(&info) && GetLastError() != 0) {
    // Read before any logging, since a later call may overwrite the last error.
    DWORD error = GetLastError();
    switch (error) {
      case ERROR_FILE_NOT_FOUND:
        tarn_log(LOG_INFO, function, "Could not find installer executable");
        return TARN_ERR_NOT_FOUND;
      case ERROR_CANCELLED:
        tarn_log(LOG_INFO, function, "Operation cancelled by the user or due to missing data");
        return TARN_ERR_USER_CANCEL;
      default:
        tarn_log(LOG_ERROR, function, "ShellExecuteEx failed: %s", windows_error_text(error));
        return TARN_ERR_NEEDS_ADMIN;
    }
  }
  child->process.reset(info.hProcess);
  if (!child->process) {
    // Without it the tool could neither tell its child from another client
    // of the pipe nor see it end.
    tarn_log(LOG_ERROR, function, "ShellExecuteEx gave no process handle - aborting");
    return TARN_ERR_NEEDS_ADMIN;
  }
  return TARN_SUCCESS;
}

// No application name is passed, so Windows takes the program from the first token of
// command_line; the quotes around it keep a path with spaces in one piece.
int direct_launch(char* command_line, const char* directory, bool filter_mode, child_process* child) {
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  if (filter_mode) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = child->output.get();
    startup.hStdError = child->output.get();
  }
  PROCESS_INFORMATION info{};
  // Only the filter installer needs a handle of ours (its output end); the
  // installer program is given none.
  if (!create_process_utf8(nullptr, command_line, nullptr, nullptr, filter_mode ? TRUE : FALSE, CREATE_NO_WINDOW,
                           nullptr, directory, &startup, &info)) {
    tarn_log(LOG_ERROR, function, "CreateProcess failed: %s", windows_error_text(0));
    return TARN_ERR_NEEDS_ADMIN;
  }
  child->process.reset(info.hProcess);
  child->thread.reset(info.hThread);
  return TARN_SUCCESS;
}

}  // namespace

int launch_child(const tarn_device& device, const char* directory, const char* inf_name, bool filter_mode,
                 child_process* child) {
  std::uint16_t machine = GetPlatformArch();
  char dir[260];
  char exe[32];
  char arguments[260];
  if (filter_mode) {
    format_truncated(dir, sizeof(dir), "%s%s", directory, machine == IMAGE_FILE_MACHINE_AMD64 ? "\\amd64" : "\\x86");
    format_truncated(exe, sizeof(exe), "%s", "install-filter.exe");
    const char* filter = device.upper_filter ? device.upper_filter : "<NULL>";
    format_truncated(arguments, sizeof(arguments), "%s%s", equals_ignoring_case(filter, "libusb0") ? "uninstall -d=" : "install -d=",
                     device.hardware_id ? device.hardware_id : "");
    if (int r = open_output_end(child); r != TARN_SUCCESS) return r;
  } else {
    format_truncated(dir, sizeof(dir), "%s", directory);
    format_truncated(exe, sizeof(exe), "installer_%s.exe", arch_word(machine));
    format_truncated(arguments, sizeof(arguments), "\"%s\"", inf_name);
  }

  // A path cut to its buffer could name some other file: one that does not
  // fit counts as missing.
  char command_line[260];
  bool fits = format_truncated(command_line, sizeof(command_line), "\"%s\\%s\"", dir, exe) >= 0;
  if (!fits || !file_exists(command_line)) {
    tarn_log(LOG_ERROR, function, "This application does not contain the required %s installer", exe);
    tarn_log(LOG_ERROR, function, "Please contact the application provider for a compatible version");
    return TARN_ERR_NOT_FOUND;
  }

  if (!IsUserAnAdmin()) {
    // Full paths for both: the elevated program is started by the system,
    // which need not take a relative directory against ours.
    char full_path[260];
    char full_dir[260];
    char relative[260];
    format_truncated(relative, sizeof(relative), "%s\\%s", dir, exe);
    if (!get_full_path_utf8(relative, sizeof(full_path), full_path, nullptr) ||
        !get_full_path_utf8(dir, sizeof(full_dir), full_dir, nullptr)) {
      tarn_log(LOG_ERROR, function, "ShellExecuteEx failed: %s", windows_error_text(0));
      return TARN_ERR_NEEDS_ADMIN;
    }
    return shell_launch(full_path, arguments, full_dir, child);
  }

  std::size_t used = std::strlen(command_line);
  if (format_truncated(command_line + used, sizeof(command_line) - used, " %s", arguments) < 0) {
    // A cut command line would hand the program other arguments.
    tarn_log(LOG_ERROR, function, "CreateProcess failed: %s", windows_error_text(ERROR_FILENAME_EXCED_RANGE));
    return TARN_ERR_NEEDS_ADMIN;
  }
  return direct_launch(command_line, dir, filter_mode, child);
}
