// The list of USB devices present (tarn_create_list, tarn_destroy_list): one
// record per device or per interface of a composite device, read through
// SetupAPI and the configuration manager.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/unique_handle.h"
#include "libtarn/core/dll.h"
#include "libtarn/core/entry_guard.h"
#include "libtarn/core/log.h"
#include "libtarn/core/text.h"
#include "libtarn/devices/device_roles.h"
#include "libtarn/libtarn.h"

namespace {

// Services of hub drivers (Microsoft's and the host-controller makers').
const char* const hub_services[] = {"usbhub",    "usbhub3",  "usb3hub",  "nusb3hub", "rusb3hub",
                                    "flxhcih",   "tihub3",   "etronhub3", "viahub3", "asmthub3",
                                    "iusb3hub",  "vusb3hub", "amdhub30", "vhhub"};
const char* const composite_parent_service = "usbccgp";

// DEVPKEY_Device_BusReportedDeviceDesc, defined here so that no GUID
// definitions have to be linked in.
const DEVPROPKEY bus_reported_device_desc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};

// Working buffers per device.
const DWORD text_buffer_size = 256;     // registry properties, the instance ID
const DWORD version_buffer_size = 24;   // "DriverVersion": 23 characters at most
const std::size_t desc_buffer_chars = 256;

// Frees one record and its texts but does not follow `next`. Fields never filled are null from
// calloc, which free accepts.
void free_record(tarn_device* device) {
  std::free(device->desc);
  std::free(device->driver);
  std::free(device->device_id);
  std::free(device->hardware_id);
  std::free(device->compatible_id);
  std::free(device->upper_filter);
  std::free(device);
}

// Lets the loop in tarn_create_list drop a half-filled record with a plain `continue`.
struct record_deleter {
  void operator()(tarn_device* device) const { free_record(device); }
};
using record_ptr = std::unique_ptr<tarn_device, record_deleter>;

// A text property (the first text of a list) into `buffer`; on failure the
// buffer is left empty.
bool read_text_property(HDEVINFO set, SP_DEVINFO_DATA* device, DWORD property, char* buffer) {
  // `buffer` must hold text_buffer_size bytes; the size is not passed in. A property too long for
  // it makes the call fail and so reads as missing.
  std::memset(buffer, 0, text_buffer_size);
  if (!SetupDiGetDeviceRegistryPropertyA(set, device, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                         text_buffer_size, nullptr)) {
    std::memset(buffer, 0, text_buffer_size);
    return false;
  }
  buffer[text_buffer_size - 1] = '\0';
  return true;
}

// The "DriverVersion" value of the device's driver key, or an empty text.
void read_driver_version(HDEVINFO set, SP_DEVINFO_DATA* device, char* version) {
  std::memset(version, 0, version_buffer_size);
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  // Tested before `owner` takes the key, because registry_key knows only null as "no key" and
  // would try to close INVALID_HANDLE_VALUE.
  if (key == nullptr || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
  registry_key owner(key);
  DWORD size = version_buffer_size;
  // A value that does not fit leaves the buffer's contents undefined.
  if (RegQueryValueExA(key, "DriverVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(version), &size) !=
      ERROR_SUCCESS)
    std::memset(version, 0, version_buffer_size);
  // Registry strings may be stored without a terminator, so the last byte is forced to be one.
  version[version_buffer_size - 1] = '\0';
}

// atoi of one part [begin, end), kept inside int as the Windows C runtime
// does on overflow (INT_MAX, INT_MIN) instead of leaving it undefined.
int part_value(const char* begin, const char* end) {
  const char* p = begin;
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  long long value = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Holding the value at INT_MAX + 1 keeps the next multiplication far from overflow however
    // many digits follow, and still lets -2147483648 come out exactly. "99999999999" stops at
    // 2147483648 and is returned as INT_MAX.
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// "a.b.c.d" as a<<48 | b<<32 | c<<16 | d; runs of dots count as one.
std::uint64_t parse_driver_version(const char* text) {
  std::uint64_t version = 0;
  const char* p = text;
  while (*p) {
    while (*p == '.') ++p;
    if (!*p) break;
    const char* begin = p;
    while (*p && *p != '.') ++p;
    // Each part pushes the earlier ones up 16 bits: "6.1.7600.16385" ends as 0x000600011DB04001.
    // With fewer than four parts the last one still lands in the low bits, so "1.2" gives 0x10002.
    version = (version << 16) + static_cast<std::uint64_t>(static_cast<std::int64_t>(part_value(begin, p)));
  }
  return version;
}

// Appends ASCII `text` to the wide description; the caller has checked that
// it fits.
void append_ascii(WCHAR* desc, const char* text) {
  std::size_t n = wide_length(desc);
  while (*text) desc[n++] = static_cast<WCHAR>(static_cast<unsigned char>(*text++));
  desc[n] = 0;
}

void set_ascii(WCHAR* desc, const char* text) {
  desc[0] = 0;
  append_ascii(desc, text);
}

// The description: the product string the device reports on its bus, else
// the device description; false when neither gives a text.
bool read_description(HDEVINFO set, SP_DEVINFO_DATA* device, WCHAR* desc) {
  // The calls take bytes, not characters: 256 characters are 512 bytes.
  const DWORD size = static_cast<DWORD>(desc_buffer_chars * sizeof(WCHAR));
  DEVPROPTYPE type = 0;
  desc[0] = 0;
  bool ok = SetupDiGetDevicePropertyW(set, device, &bus_reported_device_desc, &type, reinterpret_cast<BYTE*>(desc),
                                      size, nullptr, 0) != FALSE;
  if (!ok) {
    // The failed call may have touched the buffer, so it is cleared before the second source is
    // tried.
    desc[0] = 0;
    ok = SetupDiGetDeviceRegistryPropertyW(set, device, SPDRP_DEVICEDESC, nullptr, reinterpret_cast<BYTE*>(desc),
                                           size, nullptr) != FALSE;
  }
  if (!ok) desc[0] = 0;
  desc[desc_buffer_chars - 1] = 0;
  return ok && desc[0] != 0;
}

// Splits the identifier in place at "\", "#" and "&", skipping empty parts,
// and calls `visit` with each part.
template <class Visit>
void for_each_id_part(char* id, Visit visit) {
  char* p = id;
  auto is_separator = [](char c) { return c == '\\' || c == '#' || c == '&'; };
  while (*p) {
    while (*p && is_separator(*p)) ++p;
    if (!*p) break;
    char* part = p;
    while (*p && !is_separator(*p)) ++p;
    // Ends the part by overwriting its separator and steps past it; at the end of the text p stays
    // on the terminator, which stops the loop. "USB\VID_1234&PID_5678&MI_02\7" is visited as
    // "USB", "VID_1234", "PID_5678", "MI_02" and "7".
    if (*p) *p++ = '\0';
    visit(part);
  }
}

void trim_trailing_space(char* text) {
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || (text[n - 1] >= '\t' && text[n - 1] <= '\r'))) text[--n] = '\0';
}

// What the list reads every device with.
struct list_reader {
  HDEVINFO set;
  tarn_list_options options;
  decltype(CM_Get_Device_IDA)* get_device_id;
  int unknown_count = 1;  // numbers the devices that have no description
};

// A device that has a driver is listed only when all devices are asked for;
// its driver version then goes into `version`.
bool is_listed_by_driver(const list_reader& reader, SP_DEVINFO_DATA* device, char* version) {
  char driver_key[text_buffer_size];
  if (!read_text_property(reader.set, device, SPDRP_DRIVER, driver_key)) return true;
  if (!reader.options.all_devices) return false;
  read_driver_version(reader.set, device, version);
  return true;
}

// What the device's service makes it.
struct device_role {
  bool is_hub = false;
  bool is_composite_parent = false;
};

// The service, as the record's driver; hubs and composite parents are listed
// only when hubs are asked for.
bool read_service(const list_reader& reader, SP_DEVINFO_DATA* device, tarn_device* record, device_role* role) {
  char service[text_buffer_size];
  if (read_text_property(reader.set, device, SPDRP_SERVICE, service)) record->driver = copy_text(service);
  if (is_hub_service(service)) {
    if (!reader.options.include_hubs) return false;
    role->is_hub = true;
  }
  if (is_composite_parent_service(service)) {
    if (!reader.options.include_hubs) return false;
    role->is_composite_parent = true;
  }
  return true;
}

// The hardware ID, the compatible ID and the upper filter, as far as the
// device has them.
void read_ids(const list_reader& reader, SP_DEVINFO_DATA* device, tarn_device* record) {
  const char* const function = "tarn_create_list";
  char text[text_buffer_size];
  if (read_text_property(reader.set, device, SPDRP_HARDWAREID, text)) {
    tarn_log(LOG_DEBUG, function, "Hardware ID: %s", text);
  } else {
    tarn_log(LOG_ERROR, function, "Could not get hardware ID");
  }
  record->hardware_id = copy_text(text);

  if (read_text_property(reader.set, device, SPDRP_COMPATIBLEIDS, text))
    tarn_log(LOG_DEBUG, function, "Compatible ID: %s", text);
  record->compatible_id = copy_text(text);

  if (read_text_property(reader.set, device, SPDRP_UPPERFILTERS, text)) {
    tarn_log(LOG_DEBUG, function, "Upper filter: %s", text);
    record->upper_filter = copy_text(text);
  }
}

void set_driver_version(tarn_device* record, const char* version) {
  const char* const function = "tarn_create_list";
  record->driver_version = 0;
  if (version[0]) {
    tarn_log(LOG_DEBUG, function, "Driver version: %s", version);
    record->driver_version = parse_driver_version(version);
  } else if (record->driver) {
    tarn_log(LOG_WARNING, function, "Could not read driver version");
  }
}

// The instance ID into `id` and the record; false when there is none (the
// device is then not listed).
bool read_instance_id(const list_reader& reader, SP_DEVINFO_DATA* device, int index, tarn_device* record, char* id) {
  const char* const function = "tarn_create_list";
  std::memset(id, 0, text_buffer_size);
  CONFIGRET cr = reader.get_device_id(device->DevInst, id, text_buffer_size, 0);
  if (cr != CR_SUCCESS) {
    tarn_log(LOG_ERROR, function, "Could not retrieve simple path for device %d: CR error %d", index,
             static_cast<int>(cr));
    return false;
  }
  id[text_buffer_size - 1] = '\0';
  tarn_log(LOG_DEBUG, function, "%s USB device (%d): %s", record->driver ? record->driver : "Driverless",
           index, id);
  record->device_id = copy_text(id);
  return true;
}

// The device's description, else "Unknown Device #<n>".
void read_description_or_unknown(list_reader& reader, SP_DEVINFO_DATA* device, int index, WCHAR* desc) {
  const char* const function = "tarn_create_list";
  if (read_description(reader.set, device, desc)) return;
  tarn_log(LOG_DEBUG, function, "Could not read device description for %d: %s", index,
           windows_error_text(0));
  char unknown[desc_buffer_chars];
  format_truncated(unknown, sizeof(unknown), "Unknown Device #%d", reader.unknown_count++);
  set_ascii(desc, unknown);
}

// VID, PID and interface number from the parts of the instance ID (which is
// cut up in place); an interface is named in the description. True when the
// ID names a VID.
bool read_id_parts(char* id, tarn_device* record, WCHAR* desc) {
  const char* const function = "tarn_create_list";
  record->is_composite = 0;
  record->mi = 0;
  bool has_vid = false;
  for_each_id_part(id, [&](const char* part) {
    unsigned int value = 0;
    if (std::strncmp(part, "VID_", 4) == 0) {
      has_vid = true;
      if (std::sscanf(part, "VID_%04X", &value) == 1) record->vid = static_cast<std::uint16_t>(value & 0xFFFF);
      else tarn_log(LOG_ERROR, function, "Could not convert VID string");
    } else if (std::strncmp(part, "PID_", 4) == 0) {
      if (std::sscanf(part, "PID_%04X", &value) == 1) record->pid = static_cast<std::uint16_t>(value & 0xFFFF);
      else tarn_log(LOG_ERROR, function, "Could not convert PID string");
    } else if (std::strncmp(part, "MI_", 3) == 0) {
      if (std::sscanf(part, "MI_%02X", &value) == 1) {
        record->is_composite = 1;
        record->mi = static_cast<std::uint8_t>(value & 0xFF);
        if (wide_length(desc) + 17 < desc_buffer_chars) {
          char suffix[24];
          format_truncated(suffix, sizeof(suffix), " (Interface %d)", record->mi);
          append_ascii(desc, suffix);
        }
      } else {
        tarn_log(LOG_ERROR, function, "Could not convert MI string");
      }
    }
  });
  return has_vid;
}

void set_description(const list_reader& reader, const device_role& role, WCHAR* desc, tarn_device* record) {
  const char* const function = "tarn_create_list";
  if (role.is_composite_parent && wide_length(desc) + 20 < desc_buffer_chars) append_ascii(desc, " (Composite Parent)");
  record->desc = wide_to_utf8(desc);
  if (record->desc && reader.options.trim_descriptions) trim_trailing_space(record->desc);
  tarn_log(LOG_DEBUG, function, "Device description: '%s'", record->desc ? record->desc : "(none)");
}

// Reads the device into `record`; false when it is not listed.
bool read_device(list_reader& reader, SP_DEVINFO_DATA* device, int index, tarn_device* record) {
  char version[version_buffer_size] = {};
  if (!is_listed_by_driver(reader, device, version)) return false;
  device_role role;
  if (!read_service(reader, device, record, &role)) return false;
  read_ids(reader, device, record);
  set_driver_version(record, version);

  char id[text_buffer_size];
  if (!read_instance_id(reader, device, index, record, id)) return false;
  WCHAR desc[desc_buffer_chars];
  read_description_or_unknown(reader, device, index, desc);
  const bool has_vid = read_id_parts(id, record, desc);
  // Root hubs have no VID in their identifier.
  if (role.is_hub && !has_vid) return false;
  record->is_hub = role.is_hub ? 1 : 0;
  set_description(reader, role, desc, record);
  return true;
}

}  // namespace

bool is_hub_service(const char* service) {
  for (const char* hub : hub_services)
    if (equals_ignoring_case(service, hub)) return true;
  return false;
}

bool is_composite_parent_service(const char* service) {
  return equals_ignoring_case(service, composite_parent_service);
}

extern "C" int tarn_create_list(tarn_device** list, tarn_list_options* options) {
  const char* const function = "tarn_create_list";
  // A missing head would be written through below.
  if (!list) return TARN_ERR_INVALID_PARAM;

  entry_guard guard(function);
  if (guard.result() != TARN_SUCCESS) return guard.result();
  if (int r = check_windows_version(function); r != TARN_SUCCESS) return r;

  tarn_list_options opts = options ? *options : tarn_list_options{0, 0, 0};
  *list = nullptr;

  dll_library cfgmgr32("Cfgmgr32");
  auto get_device_id = DLL_RESOLVE(cfgmgr32, CM_Get_Device_IDA, function);
  if (!get_device_id) return TARN_ERR_RESOURCE;

  device_info_set set(SetupDiGetClassDevsA(nullptr, "USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES));
  if (!set) return TARN_ERR_NO_DEVICE;

  list_reader reader{set.get(), opts, get_device_id};
  tarn_device* head = nullptr;
  tarn_device* tail = nullptr;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiEnumDeviceInfo(set.get(), index, &device)) break;

    record_ptr record(static_cast<tarn_device*>(std::calloc(1, sizeof(tarn_device))));
    if (!record) {
      tarn_destroy_list(head);
      return TARN_ERR_RESOURCE;
    }
    if (!read_device(reader, &device, static_cast<int>(index), record.get())) continue;

    tarn_device* added = record.release();
    if (tail) tail->next = added;
    else head = added;
    tail = added;
  }

  *list = head;
  return head ? TARN_SUCCESS : TARN_ERR_NO_DEVICE;
}

extern "C" int tarn_destroy_list(tarn_device* list) {
  entry_guard guard("tarn_destroy_list");
  // When the guard refuses the call nothing is freed, and the list still belongs to the caller.
  if (guard.result() != TARN_SUCCESS) return guard.result();
  while (list) {
    // Read first, because free_record releases the record that holds it. A null list skips the
    // loop and succeeds.
    tarn_device* next = list->next;
    free_record(list);
    list = next;
  }
  return TARN_SUCCESS;
}
