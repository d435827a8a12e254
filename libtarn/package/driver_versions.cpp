// Which driver types this host can prepare, and the file versions of the
// payload, read from the version resource of each type's main file.
#include "libtarn/package/driver_versions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/last_error.h"
#include "common/stdio_file.h"
#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/core/windows_version.h"
#include "libtarn/package/driver_kinds.h"
#include "libtarn/package/resource_table.h"
#include "libtarn/package/user_files.h"

VS_FIXEDFILEINFO payload_versions[4];

namespace {

using GetFileVersionInfoSizeW_fn = DWORD(WINAPI*)(LPCWSTR, LPDWORD);
using GetFileVersionInfoW_fn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID);
using VerQueryValueW_fn = BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT);

// Seconds since 1970 as a Windows file time: 100 ns units since 1601.
std::uint64_t file_time(std::int64_t unix_seconds) {
  return (static_cast<std::uint64_t>(unix_seconds) + 11644473600ull) * 10000000ull;
}

// Deletes the temporary copy on every way out, leaving the last error as it was.
class temporary_file {
 public:
  explicit temporary_file(const WCHAR* path) : path_(path) {}
  ~temporary_file() {
    last_error_keeper keep;
    DeleteFileW(path_);
  }
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

 private:
  const WCHAR* path_;
};

}  // namespace

int get_version_info(int driver_type, VS_FIXEDFILEINFO* info) {
  const char* const function = "get_version_info";
  dll_library version("Version");  // held for the whole call
  if (driver_type < TARN_DRIVER_WINUSB || driver_type > TARN_DRIVER_USBSER || !info) return TARN_ERR_INVALID_PARAM;
  if (payload_versions[driver_type].dwSignature != 0) {
    *info = payload_versions[driver_type];
    return TARN_SUCCESS;
  }

  auto* ver_query_value = DLL_RESOLVE_FN(version, VerQueryValueW, function);
  if (!ver_query_value) return TARN_ERR_RESOURCE;
  auto* get_file_version_info = DLL_RESOLVE_FN(version, GetFileVersionInfoW, function);
  if (!get_file_version_info) return TARN_ERR_RESOURCE;
  auto* get_file_version_info_size = DLL_RESOLVE_FN(version, GetFileVersionInfoSizeW, function);
  if (!get_file_version_info_size) return TARN_ERR_RESOURCE;

  const resource* probe = find_resource(driver_kinds[driver_type].version_probe);
  if (!probe) return TARN_ERR_NOT_FOUND;

  utf8_ptr temp(get_env_utf8("TEMP"));
  if (!temp) {
    tarn_log(LOG_WARNING, function, "Unable to use TEMP to extract file");
    return TARN_ERR_RESOURCE;
  }
  int r = check_dir(temp.get());
  if (r != TARN_SUCCESS) return r;

  // A name of its own, made only where nothing stands: a file of the user's
  // in TEMP is never replaced or removed. A cut path would name another file,
  // so a path that does not fit is refused.
  GUID unique;
  std::memset(&unique, 0, sizeof unique);
  CoCreateGuid(&unique);
  char path[MAX_PATH];
  if (format_truncated(path, sizeof(path), "%s\\tarn-%08X%04X%04X-%s", temp.get(), static_cast<unsigned>(unique.Data1),
                       unique.Data2, unique.Data3, probe->name) < 0) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    tarn_log(LOG_WARNING, function, "Failed to create file '%s' (%s)", path, windows_error_text(0));
    return TARN_ERR_RESOURCE;
  }
  // The copy's wide path first: without it the copy could not be removed.
  wide_ptr wide_path(utf8_to_wide(path));
  stdio_file copy(wide_path ? fopen_as_userU(path, "wx") : nullptr);
  if (!copy) {
    tarn_log(LOG_WARNING, function, "Failed to create file '%s' (%s)", path, windows_error_text(0));
    return TARN_ERR_RESOURCE;
  }
  temporary_file remove_copy(wide_path.get());
  std::fwrite(probe->data, 1, static_cast<std::size_t>(probe->size), copy.get());
  copy.close();

  DWORD size = get_file_version_info_size(wide_path.get(), nullptr);
  std::unique_ptr<BYTE, free_deleter> data(size ? static_cast<BYTE*>(std::calloc(size, 1)) : nullptr);
  VS_FIXEDFILEINFO* record = nullptr;
  UINT length = 0;
  if (!data || !get_file_version_info(wide_path.get(), 0, size, data.get()) ||
      !ver_query_value(data.get(), WIDE("\\"), reinterpret_cast<LPVOID*>(&record), &length) || !record ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    tarn_log(LOG_WARNING, function, "Unable to allocate buffer for version info");
    return TARN_ERR_RESOURCE;
  }
  std::uint64_t date = file_time(probe->creation_time);
  record->dwFileDateLS = static_cast<DWORD>(date & 0xFFFFFFFFu);
  record->dwFileDateMS = static_cast<DWORD>(date >> 32);
  payload_versions[driver_type] = *record;
  *info = *record;
  return TARN_SUCCESS;
}

extern "C" int tarn_is_driver_supported(int driver_type, VS_FIXEDFILEINFO* driver_info) {
  const char* const function = "tarn_is_driver_supported";
  std::uint16_t arch = GetPlatformArch();
  if (driver_type == TARN_DRIVER_USBSER) return 1;
  if (driver_info && driver_type >= TARN_DRIVER_WINUSB && driver_type <= TARN_DRIVER_LIBUSBK) {
    std::memset(driver_info, 0, sizeof(*driver_info));
    get_version_info(driver_type, driver_info);  // the answer does not depend on the read
  }
  switch (driver_type) {
    case TARN_DRIVER_WINUSB:
      return 1;
    case TARN_DRIVER_LIBUSB0:
      return arch == IMAGE_FILE_MACHINE_I386 || arch == IMAGE_FILE_MACHINE_AMD64 || arch == IMAGE_FILE_MACHINE_ARM64;
    case TARN_DRIVER_LIBUSBK:
      return arch == IMAGE_FILE_MACHINE_I386 || arch == IMAGE_FILE_MACHINE_AMD64;
    case TARN_DRIVER_CUSTOM:
      return 0;  // the program carries no user-supplied driver files
    default:
      tarn_log(LOG_ERROR, function, "Unknown driver type");
      return 0;
  }
}
