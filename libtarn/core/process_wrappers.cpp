// UTF-8 forms of the wide Windows calls the library makes. Each converts its
// texts, calls the wide function and leaves that call's last error behind.
#include <cstring>

#include "common/last_error.h"
#include "libtarn/core/text.h"

// Each wrapper's keeper holds the wide call's last error (save()) or the
// wrapper's own (set()) and restores it when the wrapper returns. Declared
// before the converted texts, so it runs after they have been freed.

BOOL create_process_utf8(const char* application_name, char* command_line,
                         LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                         BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                         const char* current_directory, LPSTARTUPINFOA startup_info,
                         LPPROCESS_INFORMATION process_information) {
  if (!startup_info || startup_info->cb != sizeof(STARTUPINFOA)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  static_assert(sizeof(STARTUPINFOA) == sizeof(STARTUPINFOW), "the two start-up records share one layout");

  last_error_keeper keeper;
  wide_ptr application(utf8_to_wide(application_name));
  wide_ptr command(utf8_to_wide(command_line));
  wide_ptr directory(utf8_to_wide(current_directory));
  wide_ptr desktop(utf8_to_wide(startup_info->lpDesktop));
  wide_ptr title(utf8_to_wide(startup_info->lpTitle));

  // A copy, so the caller's record stays as it was.
  STARTUPINFOW wide_info;
  std::memcpy(&wide_info, startup_info, sizeof(wide_info));
  wide_info.cb = sizeof(wide_info);
  wide_info.lpReserved = nullptr;
  wide_info.lpDesktop = desktop.get();
  wide_info.lpTitle = title.get();

  BOOL result = CreateProcessW(application.get(), command.get(), process_attributes, thread_attributes,
                               inherit_handles, creation_flags, environment, directory.get(), &wide_info,
                               process_information);
  keeper.save();
  return result;
}

BOOL shell_execute_ex_utf8(SHELLEXECUTEINFOA* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  static_assert(sizeof(SHELLEXECUTEINFOA) == sizeof(SHELLEXECUTEINFOW), "the two records share one layout");

  last_error_keeper keeper;
  wide_ptr verb(utf8_to_wide(info->lpVerb));
  wide_ptr file(utf8_to_wide(info->lpFile));
  wide_ptr parameters(utf8_to_wide(info->lpParameters));
  wide_ptr directory(utf8_to_wide(info->lpDirectory));
  // Without SEE_MASK_CLASSNAME the field is not a text the caller set.
  wide_ptr class_name((info->fMask & SEE_MASK_CLASSNAME) ? utf8_to_wide(info->lpClass) : nullptr);

  SHELLEXECUTEINFOW wide_info;
  std::memcpy(&wide_info, info, sizeof(wide_info));
  wide_info.cbSize = sizeof(wide_info);
  wide_info.lpVerb = verb.get();
  wide_info.lpFile = file.get();
  wide_info.lpParameters = parameters.get();
  wide_info.lpDirectory = directory.get();
  wide_info.lpClass = class_name.get();

  BOOL result = ShellExecuteExW(&wide_info);
  keeper.save();
  info->hInstApp = wide_info.hInstApp;
  info->hProcess = wide_info.hProcess;
  return result;
}

char* get_env_utf8(const char* name) {
  last_error_keeper keeper;
  wide_ptr wide_name(utf8_to_wide(name));

  DWORD size = GetEnvironmentVariableW(wide_name.get(), nullptr, 0);
  keeper.save();
  if (size == 0) return nullptr;
  wide_ptr value(static_cast<WCHAR*>(std::calloc(size, sizeof(WCHAR))));
  if (!value) return nullptr;
  DWORD length = GetEnvironmentVariableW(wide_name.get(), value.get(), size);
  keeper.save();
  // 0 is an empty value; size or more means the variable grew meanwhile.
  if (length == 0 || length >= size) return nullptr;
  return wide_to_utf8(value.get());
}

DWORD get_full_path_utf8(const char* path, DWORD buffer_length, char* buffer, char** file_part) {
  // A file-part pointer would point into the wide copy, not into `buffer`.
  if (file_part) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  last_error_keeper keeper;
  wide_ptr wide_path(utf8_to_wide(path));
  wide_ptr wide_full(static_cast<WCHAR*>(std::calloc(buffer_length ? buffer_length : 1, sizeof(WCHAR))));
  if (!wide_full) {
    keeper.set(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }

  DWORD length = GetFullPathNameW(wide_path.get(), buffer_length, wide_full.get(), nullptr);
  keeper.save();
  if (length == 0) return 0;
  if (length >= buffer_length) {
    keeper.set(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  int written = wide_to_utf8_buffer(wide_full.get(), buffer, buffer_length);
  if (written <= 0) {
    // The UTF-8 form needs more bytes than the wide one characters.
    keeper.set(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return static_cast<DWORD>(written);
}
