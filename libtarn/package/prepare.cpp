// tarn_prepare_driver: the payload, the INF expanded from the driver type's
// template and, when the process is elevated, a catalog of the package
// signed with a certificate made for the purpose.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/stdio_file.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/entry_guard.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/core/windows_version.h"
#include "libtarn/libtarn.h"
#include "libtarn/package/driver_kinds.h"
#include "libtarn/package/driver_versions.h"
#include "libtarn/package/extract.h"
#include "libtarn/package/prepare.h"
#include "libtarn/package/resource_table.h"
#include "libtarn/package/tokenizer.h"
#include "libtarn/package/user_files.h"
#include "libtarn/signing/catalog.h"
#include "libtarn/signing/self_sign.h"
#include "platform/code_integrity.h"
#include "platform/win32.h"

namespace {

// Shared by the helpers below, so their log lines carry the name of the public entry point
// whichever helper writes them.
const char* const function = "tarn_prepare_driver";

const char android_interface_guid[] = "{f72fe0d4-cbcb-407d-8814-9ed673d0dd6b}";

struct usb_id {
  std::uint16_t vid;
  std::uint16_t pid;
};

// 18D1/708C stands twice, as it always has; the search is linear either way.
const usb_id android_device_ids[128] = {
    {0x0451, 0xD022}, {0x0451, 0xD101}, {0x0489, 0xC001}, {0x04E8, 0x685B}, {0x04E8, 0x685C}, {0x04E8, 0x685D},
    {0x04E8, 0x685E}, {0x04E8, 0x6860}, {0x04E8, 0x6863}, {0x04E8, 0x6864}, {0x04E8, 0x6865}, {0x04E8, 0x6866},
    {0x04E8, 0x6868}, {0x04E8, 0x6877}, {0x04E8, 0x689E}, {0x05C6, 0x9018}, {0x05C6, 0x9025}, {0x0955, 0x7030},
    {0x0955, 0x7100}, {0x0955, 0xB400}, {0x0955, 0xB401}, {0x0955, 0xCF05}, {0x0955, 0xCF06}, {0x0955, 0xCF07},
    {0x0955, 0xCF08}, {0x0955, 0xCF09}, {0x0B05, 0x4D00}, {0x0B05, 0x4D01}, {0x0B05, 0x4D02}, {0x0B05, 0x4D03},
    {0x0B05, 0x4E01}, {0x0B05, 0x4E03}, {0x0B05, 0x4E1F}, {0x0B05, 0x4E3F}, {0x0BB4, 0x0C01}, {0x0BB4, 0x0C02},
    {0x0BB4, 0x0C03}, {0x0BB4, 0x0C13}, {0x0BB4, 0x0C1F}, {0x0BB4, 0x0C5F}, {0x0BB4, 0x0C86}, {0x0BB4, 0x0C87},
    {0x0BB4, 0x0C8B}, {0x0BB4, 0x0C8D}, {0x0BB4, 0x0C91}, {0x0BB4, 0x0C92}, {0x0BB4, 0x0C93}, {0x0BB4, 0x0C94},
    {0x0BB4, 0x0C95}, {0x0BB4, 0x0C96}, {0x0BB4, 0x0C97}, {0x0BB4, 0x0C98}, {0x0BB4, 0x0C99}, {0x0BB4, 0x0C9E},
    {0x0BB4, 0x0CA2}, {0x0BB4, 0x0CA3}, {0x0BB4, 0x0CA4}, {0x0BB4, 0x0CA5}, {0x0BB4, 0x0CAC}, {0x0BB4, 0x0CAD},
    {0x0BB4, 0x0CAE}, {0x0BB4, 0x0CBA}, {0x0BB4, 0x0CED}, {0x0BB4, 0x0E03}, {0x0BB4, 0x0F64}, {0x0BB4, 0x0FF8},
    {0x0BB4, 0x0FF9}, {0x0BB4, 0x0FFE}, {0x0BB4, 0x0FFF}, {0x0FCE, 0x0DDE}, {0x0FCE, 0x4E30}, {0x0FCE, 0x6860},
    {0x0FCE, 0xD001}, {0x1004, 0x618E}, {0x12D1, 0x1501}, {0x18D1, 0x0D02}, {0x18D1, 0x2C10}, {0x18D1, 0x2C11},
    {0x18D1, 0x4D00}, {0x18D1, 0x4D02}, {0x18D1, 0x4D04}, {0x18D1, 0x4D06}, {0x18D1, 0x4D07}, {0x18D1, 0x4E10},
    {0x18D1, 0x4E11}, {0x18D1, 0x4E12}, {0x18D1, 0x4E13}, {0x18D1, 0x4E20}, {0x18D1, 0x4E21}, {0x18D1, 0x4E22},
    {0x18D1, 0x4E23}, {0x18D1, 0x4E24}, {0x18D1, 0x4E30}, {0x18D1, 0x4E40}, {0x18D1, 0x4E41}, {0x18D1, 0x4E42},
    {0x18D1, 0x4E43}, {0x18D1, 0x4E44}, {0x18D1, 0x4EE0}, {0x18D1, 0x4EE1}, {0x18D1, 0x4EE2}, {0x18D1, 0x4EE3},
    {0x18D1, 0x4EE4}, {0x18D1, 0x4EE5}, {0x18D1, 0x4EE6}, {0x18D1, 0x4EE7}, {0x18D1, 0x708C}, {0x18D1, 0x708C},
    {0x18D1, 0x7102}, {0x18D1, 0x9001}, {0x18D1, 0xB004}, {0x18D1, 0xD001}, {0x18D1, 0xD002}, {0x18D1, 0xD109},
    {0x18D1, 0xD10A}, {0x19D2, 0x1351}, {0x19D2, 0x1354}, {0x2080, 0x0001}, {0x2080, 0x0002}, {0x2080, 0x0003},
    {0x2080, 0x0004}, {0x22B8, 0x2D66}, {0x22B8, 0x41DB}, {0x22B8, 0x4286}, {0x22B8, 0x42A4}, {0x22B8, 0x42DA},
    {0x22B8, 0x4331}, {0x22B8, 0x70A9},
};

// Both halves must match in the same entry: a listed vendor with an unlisted product is not taken
// for an Android device.
bool is_android_device(std::uint16_t vid, std::uint16_t pid) {
  for (const usb_id& id : android_device_ids) {
    if (id.vid == vid && id.pid == pid) return true;
  }
  return false;
}

// Stops at the entry with the null name that ends the table. The pointer leads into the shared
// table itself, so a write through it changes what the next expansion inserts.
token_entry* find_token(const char* name) {
  for (token_entry* t = inf_tokens; t->name; ++t) {
    if (std::strcmp(t->name, name) == 0) return t;
  }
  return nullptr;
}

// Writes a token's value, cut to what its buffer holds.
void set_token(const char* name, const char* format, ...) TARN_PRINTF_FORMAT(2, 3);
void set_token(const char* name, const char* format, ...) {
  // A name missing from the table is ignored without a message, so a misspelt name leaves its
  // token at the old value.
  token_entry* t = find_token(name);
  if (!t) return;
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(t->value, sizeof t->value, format, args);
  va_end(args);
}

// Writes a token's value as an INF string (inf_string), cut to its buffer.
void set_inf_string_token(const char* name, const char* text) {
  token_entry* t = find_token(name);
  if (!t) return;
  // The limit leaves one byte of the buffer for the terminator, which the copy of size() + 1 bytes
  // then brings along.
  std::string value = inf_string(text, sizeof t->value - 1);
  std::memcpy(t->value, value.c_str(), value.size() + 1);
}

// Whether two full paths name the same file as Windows compares names:
// without regard to the case of (at least) the ASCII letters.
bool same_path(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = ascii_lower(*a);
    char y = ascii_lower(*b);
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    if (x != y) return false;
  }
  return *a == *b;
}

// Whether the external template `template_path` is the INF that the
// preparation writes into `destination`: writing it would destroy it.
bool template_is_the_inf(const char* template_path, const char* destination, const char* inf_filename) {
  char inf_path[2 * MAX_PATH];
  format_truncated(inf_path, sizeof inf_path, "%s\\%s", destination, inf_filename);
  char full_template[4 * MAX_PATH];
  char full_inf[4 * MAX_PATH];
  // Full paths make different spellings comparable: a relative template "my.inf" and the
  // destination "." name the same file once resolved. When either path cannot be resolved, the
  // texts as given are compared instead.
  if (!get_full_path_utf8(template_path, sizeof full_template, full_template, nullptr) ||
      !get_full_path_utf8(inf_path, sizeof full_inf, full_inf, nullptr)) {
    return same_path(template_path, inf_path);
  }
  return same_path(full_template, full_inf);
}

// Whether Windows takes the file name for a device (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, whatever the extension and case): writing "con.inf" would
// print the INF on the console, "nul.inf" would discard it.
bool is_device_name(const char* filename) {
  std::size_t stem = 0;
  while (filename[stem] != '\0' && filename[stem] != '.') stem++;
  while (stem > 0 && filename[stem - 1] == ' ') stem--;  // "con .inf" is CON too
  char name[5] = "";
  if (stem < 3 || stem > 4) return false;
  for (std::size_t i = 0; i < stem; i++) name[i] = ascii_lower(filename[i]);
  if (stem == 3) {
    for (const char* device : {"con", "prn", "aux", "nul"})
      if (std::strcmp(name, device) == 0) return true;
    return false;
  }
  return (std::strncmp(name, "com", 3) == 0 || std::strncmp(name, "lpt", 3) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

// Whether the system reports that no file is at `path`: the external
// template, read later, would otherwise fail as a mere access problem.
bool file_is_missing(const char* path) {
  wide_ptr wide_path(utf8_to_wide(path));
  if (!wide_path || GetFileAttributesW(wide_path.get()) != INVALID_FILE_ATTRIBUTES) return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool ends_with_inf(const char* name) {
  // The length test keeps the pointer from moving before the start of a short name. The match is
  // case-sensitive, so "my.INF" is refused. prepare_driver relies on this suffix when it
  // overwrites the last three characters with "cat".
  std::size_t n = std::strlen(name);
  return n >= 4 && std::strcmp(name + n - 4, ".inf") == 0;
}

// The payload's file date taken as UTC, in local time; else today.
void driver_date(const VS_FIXEDFILEINFO& record, SYSTEMTIME* date) {
  FILETIME utc;
  utc.dwHighDateTime = record.dwFileDateMS;
  utc.dwLowDateTime = record.dwFileDateLS;
  FILETIME local;
  // A record with both date halves zero counts as having no date. The conversions run left to
  // right, and if either fails control falls through to the current time, so `date` is filled on
  // every path.
  if ((utc.dwHighDateTime != 0 || utc.dwLowDateTime != 0) && FileTimeToLocalFileTime(&utc, &local) &&
      FileTimeToSystemTime(&local, date)) {
    return;
  }
  GetLocalTime(date);
}

bool test_signing_enabled() {
  dll_library ntdll("ntdll.dll");
  auto* query = DLL_FIND_FN(ntdll, NtQuerySystemInformation);
  if (!query) return false;

  code_integrity_information info;
  info.Length = sizeof info;
  info.CodeIntegrityOptions = 0;
  ULONG returned = 0;
  bool enabled = false;
  if (query(code_integrity_information_class, &info, sizeof info, &returned) >= 0 && returned == sizeof info) {
    enabled = (info.CodeIntegrityOptions & CODEINTEGRITY_OPTION_TESTSIGN) != 0;
  }
  tarn_log(LOG_INFO, function, "Test signing is: %s", enabled ? "Enabled" : "Disabled");
  return enabled;
}

// CR and LF are left out because cat_list_entries uses them as separators and has already cut the
// line there.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

// Works character by character: 50% "x" becomes 50%% ""x"". The source is read up to its
// terminator, and the result is cut early when the next whole piece would exceed `limit`.
std::string inf_string(const char* text, std::size_t limit) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    // One character: a lead byte and its continuation bytes.
    std::size_t n = 1;
    while (p[n] && (p[n] & 0xC0) == 0x80) ++n;
    // Two slots, for a doubled quote or percent sign; a control character uses only the first.
    // Other characters are copied straight from the source, however many bytes they have.
    char piece[2] = {static_cast<char>(*p), 0};
    std::size_t piece_length = n;
    const char* bytes = reinterpret_cast<const char*>(p);
    if (*p == '"' || *p == '%') {
      piece[1] = piece[0];
      piece_length = 2;
      bytes = piece;
    } else if (*p < 0x20 || *p == 0x7F) {
      piece[0] = ' ';
      bytes = piece;
    }
    // The piece is taken whole or not at all. With a limit of 3, "ab%" gives "ab", because the
    // doubled sign would need a fourth byte; half a pair would change how the INF string is read.
    if (out.size() + piece_length > limit) break;
    out.append(bytes, piece_length);
    // Advances by the bytes read, not by the bytes written, which differ for a doubled character.
    p += n;
  }
  return out;
}

// The list "a.dll \r\n# note\r\nb.sys" gives "a.dll" and "b.sys". Line ends and trailing blanks
// are overwritten with NUL, so each name becomes a string of its own without a copy, and the
// buffer must outlive the returned vector.
std::vector<const char*> cat_list_entries(char* list) {
  std::vector<const char*> names;
  char* p = list;
  while (*p) {
    char* line = p;
    while (*p && *p != '\r' && *p != '\n') ++p;
    // The end is noted before the separators are overwritten, since the next loop moves `p` on to
    // the start of the following line.
    char* end = p;
    while (*p == '\r' || *p == '\n') *p++ = '\0';
    while (line < end && is_blank(*line)) ++line;
    while (end > line && is_blank(end[-1])) *--end = '\0';
    // A line of blanks alone has been trimmed to nothing by now, and a "#" counts as a comment
    // even after leading blanks.
    if (line == end || *line == '#') continue;
    // Tested after the filter above, so comments and empty lines use up none of the room; the
    // warning appears only when a 17th real name turns up.
    if (names.size() == max_cat_entries) {
      tarn_log(LOG_WARNING, function, "More than %d cat entries - ignoring the rest",
               static_cast<int>(max_cat_entries));
      break;
    }
    names.push_back(line);
  }
  return names;
}

namespace {

// The destination directory into `drv_path`: the given one, else TEMP.
// A destination too long for the buffer is refused, never cut to another.
int choose_destination(const char* path, const char* inf_filename, char (&drv_path)[MAX_PATH]) {
  // Owns the environment string until the function returns, because `destination` may point into
  // it.
  utf8_ptr temp;
  if (!path) {
    temp.reset(get_env_utf8("TEMP"));
    if (!temp) {
      tarn_log(LOG_ERROR, function, "No path provided and unable to use TEMP");
      return TARN_ERR_INVALID_PARAM;
    }
  }
  const char* destination = path ? path : temp.get();
  format_truncated(drv_path, sizeof drv_path, "%s", destination);
  if (!path) tarn_log(LOG_INFO, function, "No path provided - extracting to '%s'", drv_path);
  // The full string is measured, not the copy, which may already be cut. With a MAX_PATH of 260,
  // 259 characters fit with their terminator and 260 are refused.
  if (std::strlen(destination) >= MAX_PATH) {
    tarn_log(LOG_ERROR, function, "Qualified path for inf file is too long: '%s\\%s", destination, inf_filename);
    return TARN_ERR_RESOURCE;
  }
  return TARN_SUCCESS;
}

// The requested type when this host can prepare it, else the first one it
// can; the type's version record is read afresh on the way. A libusb-win32
// package takes in the libusbK DLLs when libusbK is available.
int choose_driver_type(const tarn_prepare_options* options, int* chosen) {
  int driver_type = options ? options->driver_type : TARN_DRIVER_WINUSB;
  // The type indexes payload_versions and driver_kinds further on, so a value out of range has to
  // stop here.
  if (driver_type < TARN_DRIVER_WINUSB || driver_type >= TARN_DRIVER_COUNT) {
    tarn_log(LOG_ERROR, function, "Program assertion failed - Unknown driver type");
    return TARN_ERR_INVALID_PARAM;
  }

  // Types WinUSB..usbser have a version record; the custom type has none.
  VS_FIXEDFILEINFO* record = driver_type < TARN_DRIVER_CUSTOM ? &payload_versions[driver_type] : nullptr;
  if (!tarn_is_driver_supported(driver_type, record)) {
    // Tries the types in numeric order from WinUSB, so the first supported one wins, whatever was
    // asked for.
    for (driver_type = TARN_DRIVER_WINUSB; driver_type < TARN_DRIVER_COUNT; ++driver_type) {
      if (tarn_is_driver_supported(driver_type, nullptr)) break;
    }
    if (driver_type == TARN_DRIVER_COUNT) driver_type = TARN_DRIVER_WINUSB;  // WinUSB is always available
    tarn_log(LOG_WARNING, function, "unsupported or no driver type specified, will use %s",
             driver_kinds[driver_type].display_name);
  }

  // Tested after the fallback, so it looks at the type that will be used. These tokens start out
  // empty, and while they stay so their places in a template expand to nothing.
  if (driver_type == TARN_DRIVER_LIBUSB0 && tarn_is_driver_supported(TARN_DRIVER_LIBUSBK, nullptr)) {
    tarn_log(LOG_INFO, function, "K driver available - adding the libusbK DLLs to the libusb-win32 inf");
    set_token("LK_COMMA", ",");
    set_token("LK_DLL", "libusbk.dll");
    set_token("LK_X86_DLL", "libusbk_x86.dll");
    set_token("LK_EQ_X86", "= 1,x86");
    set_token("LK_EQ_X64", "= 1,amd64");
  }
  *chosen = driver_type;
  return TARN_SUCCESS;
}

// The interface GUID of the device: the caller's, the Android one for the
// devices listed, else a new one.
void set_interface_guid_token(const tarn_device* device_info, const tarn_prepare_options* options, bool use_wcid) {
  // WCID comes first and overrides even a GUID from the caller; set_device_tokens selects
  // "NoDeviceInterfaceGUID" in the same case.
  if (use_wcid) {
    set_token("DEVICE_INTERFACE_GUID", "UNUSED");
  } else if (options && options->interface_guid) {
    // The caller's text is arbitrary, so it is escaped; the GUIDs of the other branches consist of
    // fixed characters and need no escaping.
    set_inf_string_token("DEVICE_INTERFACE_GUID", options->interface_guid);
  } else if (is_android_device(device_info->vid, device_info->pid)) {
    tarn_log(LOG_INFO, function, "Using Android Device Interface GUID");
    set_token("DEVICE_INTERFACE_GUID", "%s", android_interface_guid);
  } else {
    GUID guid;
    std::memset(&guid, 0, sizeof guid);
    CoCreateGuid(&guid);
    // The first two bytes of Data4 form the fourth group and the other six the last, which is the
    // usual text form of a GUID.
    set_token("DEVICE_INTERFACE_GUID", "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
              static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
              guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  }
}

// Every token value but the five libusbK ones. Names of any origin go in as
// INF strings.
void set_device_tokens(const tarn_device* device_info, const tarn_prepare_options* options, int driver_type,
                       const char* inf_filename, const char* cat_filename) {
  const bool use_wcid = options && options->use_wcid;
  // Names pass through "%s" rather than as the format itself, so a percent sign in them is not
  // taken for a conversion.
  set_token("INF_FILENAME", "%s", inf_filename);
  set_token("CAT_FILENAME", "%s", cat_filename);
  set_inf_string_token("DEVICE_DESCRIPTION", device_info->desc);
  if (use_wcid) {
    set_token("DEVICE_HARDWARE_ID", "%s", driver_kinds[driver_type].wcid_hardware_id);
  } else if (device_info->is_composite) {
    // Vendor 0x1234, product 0xABCD and interface 1 give "VID_1234&PID_ABCD&MI_01".
    // make_signed_catalog reads this token back, so its form also decides the catalog's hardware
    // ID and the default certificate subject.
    set_token("DEVICE_HARDWARE_ID", "VID_%04X&PID_%04X&MI_%02X", device_info->vid, device_info->pid,
              device_info->mi);
  } else {
    set_token("DEVICE_HARDWARE_ID", "VID_%04X&PID_%04X", device_info->vid, device_info->pid);
  }
  set_token("USE_DEVICE_INTERFACE_GUID", "%s", use_wcid ? "NoDeviceInterfaceGUID" : "AddDeviceInterfaceGUID");
  set_interface_guid_token(device_info, options, use_wcid);
  // The caller's name wins, then the lookup by vendor ID, then a fixed placeholder, so the
  // manufacturer token has text even for an unknown vendor.
  const char* vendor = options && options->vendor_name ? options->vendor_name : nullptr;
  if (!vendor) vendor = tarn_get_vendor_name(device_info->vid);
  set_inf_string_token("DEVICE_MANUFACTURER", vendor ? vendor : "(Undefined Vendor)");
  set_token("WDF_VERSION", "%05d", 1011);
  set_token("KMDF_VERSION", "%d.%d", 1, 11);

  // usbser has no record: a zeroed one gives today's date and 0.0.0.0.
  VS_FIXEDFILEINFO version;
  std::memset(&version, 0, sizeof version);
  // payload_versions has no slot for the custom type, so that type must keep the zeroed record
  // instead of indexing the array.
  if (driver_type < TARN_DRIVER_CUSTOM) version = payload_versions[driver_type];
  SYSTEMTIME date;
  driver_date(version, &date);
  set_token("DRIVER_DATE", "%02d/%02d/%04d", date.wMonth, date.wDay, date.wYear);
  set_token("DRIVER_VERSION", "%u.%u.%u.%u", static_cast<unsigned>(version.dwFileVersionMS >> 16),
            static_cast<unsigned>(version.dwFileVersionMS & 0xFFFF),
            static_cast<unsigned>(version.dwFileVersionLS >> 16),
            static_cast<unsigned>(version.dwFileVersionLS & 0xFFFF));
}

// The INF expanded from the external template or the type's own, written as
// UTF-16LE with a byte order mark.
int write_inf(const char* inf_path, const char* inf_name, int driver_type, const tarn_prepare_options* options) {
  char* expanded = nullptr;
  long length = options && options->external_inf
                    ? tarn_tokenize_file(inf_name, &expanded, inf_tokens, "#", "#", 0)
                    : tokenize_resource(driver_kinds[driver_type].inf_template, &expanded, inf_tokens, "#", "#", 0);
  std::unique_ptr<char, free_deleter> inf_text(expanded);  // an empty expansion is a buffer too
  if (length < 1) {
    tarn_log(LOG_ERROR, function, "Could not tokenize inf file (%ld)", length);
    return TARN_ERR_ACCESS;
  }

  stdio_file inf_file(fopen_as_userU(inf_path, "w"));
  if (!inf_file) {
    tarn_log(LOG_ERROR, function, "Failed to create file: %s", inf_path);
    return TARN_ERR_ACCESS;
  }
  // Size query, then the conversion; the text has no terminator to convert.
  std::size_t wide_length = 0;
  wide_ptr wide(utf8_to_wide_counted(inf_text.get(), static_cast<std::size_t>(length), &wide_length));
  if (!wide) {
    tarn_log(LOG_ERROR, function, "Could not convert '%s' to UTF-16", inf_text.get());
    return TARN_ERR_RESOURCE;
  }
  static const unsigned char bom[2] = {0xFF, 0xFE};
  bool written = std::fwrite(bom, 1, sizeof bom, inf_file.get()) == sizeof bom;
  // Little-endian on both targets: WCHAR units go out as they lie in memory.
  written = written && std::fwrite(wide.get(), sizeof(WCHAR), wide_length, inf_file.get()) == wide_length;
  if (!inf_file.close() || !written) {
    // A cut INF would look like a package; it goes, reported as a file that could not be made.
    remove_unfinished_file(inf_path);
    tarn_log(LOG_ERROR, function, "Failed to create file: %s", inf_path);
    return TARN_ERR_ACCESS;
  }
  tarn_log(LOG_INFO, function, "Successfully created '%s'", inf_path);
  return TARN_SUCCESS;
}

// The catalog of the type's file list and the INF, signed unless the caller
// said not to. Before Windows 10, and with test signing, an unsigned package
// still installs: a failure then is only a warning.
int make_signed_catalog(const char* cat_path, const char* drv_path, const char* inf_filename, int driver_type,
                        const tarn_prepare_options* options) {
  tarn_log(LOG_INFO, function, "Creating and self-signing a .cat file...");
  char* list = nullptr;
  // Expands with the same token table as the INF, so set_device_tokens must have run for this
  // device.
  long length = tokenize_resource(driver_kinds[driver_type].cat_template, &list, inf_tokens, "#", "#", 0);
  std::unique_ptr<char, free_deleter> list_text(list);
  if (length < 1) {
    tarn_log(LOG_ERROR, function, "Could not tokenize cat file (%ld)", length);
    return TARN_ERR_ACCESS;
  }
  // The names point into `list_text`, which therefore has to stay alive until CreateCat has
  // returned.
  std::vector<const char*> cat_list = cat_list_entries(list_text.get());
  // Added after the list's own limit has been applied, so the INF is in the catalog even when the
  // list was cut.
  cat_list.push_back(inf_filename);

  const bool use_wcid = options && options->use_wcid;
  char hw_id[40];
  format_truncated(hw_id, sizeof hw_id, "USB\\%s",
                   use_wcid ? driver_kinds[driver_type].wcid_hardware_id : find_token("DEVICE_HARDWARE_ID")->value);
  char cert_subject[64];
  // A composite device's ID takes 27 characters with "USB\", so the subject comes to 3 + 27 + 24 =
  // 54, within the 63 the buffer holds.
  format_truncated(cert_subject, sizeof cert_subject, "CN=%s (libtarn autogenerated)", hw_id);

  // Called on its own line rather than inside the condition below, where short-circuiting would
  // skip it, and its log line, before Windows 10.
  const bool test_signing = test_signing_enabled();
  const bool failure_is_tolerated = windows_version < windows_10 || test_signing;

  // Signing works on the file made here, so a tolerated failure returns at once instead of going
  // on to sign.
  if (!CreateCat(cat_path, hw_id, drv_path, cat_list.data(), static_cast<unsigned>(cat_list.size()))) {
    if (failure_is_tolerated) {
      tarn_log(LOG_WARNING, function, "Could not create cat file");
      return TARN_SUCCESS;
    }
    tarn_log(LOG_ERROR, function, "Could not create cat file");
    return TARN_ERR_CAT_MISSING;
  }

  if (options && !options->skip_signing) {
    // A subject given by the caller replaces the generated one entirely.
    if (!SelfSignFile(cat_path, options->cert_subject ? options->cert_subject : cert_subject)) {
      if (failure_is_tolerated) {
        tarn_log(LOG_WARNING, function, "Could not sign cat file");
        return TARN_SUCCESS;
      }
      tarn_log(LOG_ERROR, function, "Could not sign cat file");
      return TARN_ERR_UNSIGNED;
    }
  }
  return TARN_SUCCESS;
}

// The file name the INF is written under: it ends in ".inf" and names no
// device.
int check_inf_filename(const char* inf_filename) {
  if (!ends_with_inf(inf_filename)) {
    tarn_log(LOG_ERROR, function, "Inf name provided must have a '.inf' extension");
    return TARN_ERR_INVALID_PARAM;
  }
  if (is_device_name(inf_filename)) {
    tarn_log(LOG_ERROR, function, "'%s' is a Windows device name, not a file name: choose another inf name",
             inf_filename);
    return TARN_ERR_INVALID_PARAM;
  }
  return TARN_SUCCESS;
}

// An external template is there, and is not the INF about to be written.
int check_external_template(const char* inf_name, const char* drv_path, const char* inf_filename,
                            const tarn_prepare_options* options) {
  if (!options || !options->external_inf) return TARN_SUCCESS;
  if (template_is_the_inf(inf_name, drv_path, inf_filename)) {
    tarn_log(LOG_ERROR, function, "The template '%s' is the inf file to be written: choose another destination",
             inf_name);
    return TARN_ERR_INVALID_PARAM;
  }
  if (file_is_missing(inf_name)) {
    tarn_log(LOG_ERROR, function, "The external inf template '%s' does not exist", inf_name);
    return TARN_ERR_NOT_FOUND;
  }
  return TARN_SUCCESS;
}

// The payload into the destination; one made of stand-ins is said so.
int extract_payload(const char* drv_path) {
  int r = extract_binaries(drv_path);
  if (r != TARN_SUCCESS) return r;
  if (resource_payload_is_standin) {
    tarn_log(LOG_DEBUG, function,
             "The payload is made of generated stand-ins: this package cannot install WinUSB, libusb-win32 or "
             "libusbK on a real Windows");
  }
  return TARN_SUCCESS;
}

// The package's two files in the destination: the INF, and the catalog
// named after it.
struct package_files {
  char inf_path[MAX_PATH];
  std::string cat_filename;
  char cat_path[MAX_PATH];
};

// Names both files; refused when the INF's full path would not fit, never
// cut. The catalog's name is the INF's with "cat" for its "inf", so its path
// fits when the INF's does.
int name_package_files(const char* drv_path, const char* inf_filename, package_files* files) {
  const std::size_t inf_filename_length = std::strlen(inf_filename);
  if (inf_filename_length >= MAX_PATH || std::strlen(drv_path) + inf_filename_length > MAX_PATH - 2) {
    tarn_log(LOG_ERROR, function, "Qualified path for inf file is too long: '%s\\%s", drv_path, inf_filename);
    return TARN_ERR_RESOURCE;
  }
  format_truncated(files->inf_path, sizeof files->inf_path, "%s\\%s", drv_path, inf_filename);
  files->cat_filename.assign(inf_filename, inf_filename_length - 3).append("cat");
  format_truncated(files->cat_path, sizeof files->cat_path, "%s\\%s", drv_path, files->cat_filename.c_str());
  return TARN_SUCCESS;
}

// The catalog, when the process is elevated and the caller wants one.
int make_catalog_if_possible(const char* cat_path, const char* drv_path, const char* inf_filename, int driver_type,
                             const tarn_prepare_options* options) {
  if (!IsUserAnAdmin()) {
    // From Windows 8 on the installation will refuse the unsigned package:
    // said now, before the user is asked for elevation only to see it fail.
    // A caller who wants no catalog is not warned of its lack.
    if (windows_version >= windows_8 && !(options && options->skip_cat)) {
      tarn_log(LOG_WARNING, function,
               "The driver package cannot be signed without elevated privileges, and this version of Windows "
               "refuses unsigned packages: run tarn from an elevated command prompt");
    } else {
      tarn_log(LOG_INFO, function, "No .cat file generated (missing elevated privileges)");
    }
    return TARN_SUCCESS;
  }
  if (options && options->skip_cat) {
    tarn_log(LOG_INFO, function, ".cat generation disabled by user");
    return TARN_SUCCESS;
  }
  return make_signed_catalog(cat_path, drv_path, inf_filename, driver_type, options);
}

int prepare_driver(tarn_device* device_info, const char* path, const char* inf_name, tarn_prepare_options* options) {
  entry_guard lock(function);
  if (lock.result() != TARN_SUCCESS) return lock.result();

  int r = check_windows_version(function);
  if (r != TARN_SUCCESS) return r;

  if (!device_info || !inf_name) {
    tarn_log(LOG_ERROR, function, "One of the required parameter is NULL");
    return TARN_ERR_INVALID_PARAM;
  }

  const char* inf_filename = last_path_component(inf_name);
  r = check_inf_filename(inf_filename);
  if (r != TARN_SUCCESS) return r;

  char drv_path[MAX_PATH];
  r = choose_destination(path, inf_filename, drv_path);
  if (r != TARN_SUCCESS) return r;
  r = check_external_template(inf_name, drv_path, inf_filename, options);
  if (r != TARN_SUCCESS) return r;

  r = check_dir(drv_path);
  if (r != TARN_SUCCESS) return r;

  int driver_type = TARN_DRIVER_WINUSB;
  r = choose_driver_type(options, &driver_type);
  if (r != TARN_SUCCESS) return r;

  if (!device_info->desc) {
    tarn_log(LOG_ERROR, function, "No device ID was given for the device - aborting");
    return TARN_ERR_INVALID_PARAM;
  }

  r = extract_payload(drv_path);
  if (r != TARN_SUCCESS) return r;

  package_files files;
  r = name_package_files(drv_path, inf_filename, &files);
  if (r != TARN_SUCCESS) return r;

  set_device_tokens(device_info, options, driver_type, inf_filename, files.cat_filename.c_str());

  r = write_inf(files.inf_path, inf_name, driver_type, options);
  if (r != TARN_SUCCESS) return r;
  return make_catalog_if_possible(files.cat_path, drv_path, inf_filename, driver_type, options);
}

}  // namespace

extern "C" int tarn_prepare_driver(tarn_device* device_info, const char* path, const char* inf_name,
                                   tarn_prepare_options* options) {
  // Nothing thrown inside reaches a C caller: an allocation that fails ends
  // the call like any other missing resource, its cleanups run on the way out.
  try {
    return prepare_driver(device_info, path, inf_name, options);
  } catch (const std::bad_alloc&) {
    // Strings and vectors used along the way may throw this; the code matches the one returned
    // when the malloc for the catalog name fails.
    return TARN_ERR_RESOURCE;
  } catch (...) {
    return TARN_ERR_OTHER;
  }
}
