/*
 * Answers questions about the machine's devices from a JSON array held in the shared state. Most
 * readers go through field(), which takes a fresh copy of one device, and they report a value of
 * the wrong kind through config_error with a pointer to the spot. Changes go through
 * update_device, which edits the array inside update_state. Since each call reads the state anew,
 * two calls in a row may see different contents.
 */
#include "core/pnp/device_tree.h"

#include <cstdio>

#include <setupapi.h>

#include "core/machine/live_state.h"
#include "core/machine/machine.h"
#include "core/machine/text.h"

namespace emu {

namespace {

// A null section counts as a machine with no devices; any other value that is not an array is a
// configuration error.
nlohmann::json seed_devices(const nlohmann::json& section) {
  if (section.is_null()) return nlohmann::json::array();
  if (!section.is_array()) machine().config_error("/devices", "an array of devices was expected");
  return section;
}

// The tree as it is now; every call reads it afresh.
std::shared_ptr<const nlohmann::json> devices() { return read_state("devices", "/devices", seed_devices); }

// Index 2 with "service" gives "/devices/2/service"; a null field names the device itself,
// "/devices/2".
std::string pointer_of(std::size_t index, const char* field) {
  return "/devices/" + std::to_string(index) + (field ? std::string("/") + field : std::string());
}

// Returns a copy, so the caller's value is unaffected by later changes to the tree.
nlohmann::json device(std::size_t index) {
  std::shared_ptr<const nlohmann::json> all = devices();
  if (index >= all->size()) return nlohmann::json::object();  // the tree never shrinks; a stale index has nothing
  const nlohmann::json& d = (*all)[index];
  if (!d.is_object()) machine().config_error(pointer_of(index, nullptr), "a device object was expected");
  return d;
}

std::optional<nlohmann::json> field(std::size_t index, const char* name) {
  nlohmann::json d = device(index);
  auto it = d.find(name);
  // Only a missing key counts as none. A key holding null is handed back, and string_field then
  // reports it as no string.
  if (it == d.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<std::string> string_field(std::size_t index, const char* name) {
  std::optional<nlohmann::json> f = field(index, name);
  if (!f) return std::nullopt;
  if (!f->is_string()) machine().config_error(pointer_of(index, name), "a string was expected");
  return f->get<std::string>();
}

// A missing field gives an empty list, so callers cannot tell it from a list with nothing in it.
std::vector<std::string> string_list(std::size_t index, const char* name) {
  std::optional<nlohmann::json> f = field(index, name);
  std::vector<std::string> out;
  if (!f) return out;
  RegData data = reg_data_from_json(*f, pointer_of(index, name));
  if (data.type != REG_MULTI_SZ) machine().config_error(pointer_of(index, name), "a list of strings was expected");
  for (const std::u16string& s : data.strings) out.push_back(to_utf8(s));
  return out;
}

// Ties a property number to its JSON field and the registry type its value must have. A null field
// marks a value that device_registry_property fetches in another way.
struct PropertyField {
  DWORD property;
  const char* field;
  DWORD type;
};

// The registry properties the tree holds.
const PropertyField property_fields[] = {
    {SPDRP_DEVICEDESC, "device_desc", REG_SZ},     {SPDRP_HARDWAREID, "hardware_ids", REG_MULTI_SZ},
    {SPDRP_COMPATIBLEIDS, "compatible_ids", REG_MULTI_SZ}, {SPDRP_SERVICE, "service", REG_SZ},
    {SPDRP_CLASS, "class", REG_SZ},                {SPDRP_CLASSGUID, "class_guid", REG_SZ},
    {SPDRP_DRIVER, nullptr, REG_SZ},               {SPDRP_CONFIGFLAGS, "config_flags", REG_DWORD},
    {SPDRP_MFG, "manufacturer", REG_SZ},           {SPDRP_FRIENDLYNAME, "friendly_name", REG_SZ},
    {SPDRP_UPPERFILTERS, "upper_filters", REG_MULTI_SZ}, {SPDRP_LOWERFILTERS, "lower_filters", REG_MULTI_SZ},
};

bool parse_guid(const std::string& text, GUID* guid) {
  unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
  char close = 0;
  int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                      &b[3], &b[4], &b[5], &b[6], &b[7], &close);
  // All 11 numbers and the closing character must be read. The widths in the format are only upper
  // limits and sscanf ignores trailing text, so the length is checked too: 32 digits, 4 hyphens
  // and 2 braces make 38.
  if (n != 12 || close != '}' || text.size() != 38) return false;
  guid->Data1 = d1;
  guid->Data2 = static_cast<WORD>(d2);
  guid->Data3 = static_cast<WORD>(d3);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = static_cast<BYTE>(b[i]);
  return true;
}

}  // namespace

std::size_t device_count() { return devices()->size(); }

DWORD device_devinst(std::size_t index) { return static_cast<DWORD>(index + 1); }

std::optional<std::size_t> device_index(DWORD devinst) {
  // With 3 devices the numbers 1 to 3 map to positions 0 to 2, while 0, 4 and root_devinst give
  // none.
  if (devinst == 0 || devinst > device_count()) return std::nullopt;
  return static_cast<std::size_t>(devinst - 1);
}

std::string device_instance_id(std::size_t index) {
  std::optional<std::string> id = string_field(index, "instance_id");
  if (!id || id->empty()) machine().config_error(pointer_of(index, "instance_id"), "every device needs one");
  return *id;
}

bool device_present(std::size_t index) {
  std::optional<nlohmann::json> f = field(index, "present");
  if (!f) return true;
  if (!f->is_boolean()) machine().config_error(pointer_of(index, "present"), "true or false was expected");
  return f->get<bool>();
}

bool device_needs_reboot(std::size_t index) {
  std::optional<nlohmann::json> f = field(index, "reboot_required");
  if (!f) return false;
  if (!f->is_boolean()) machine().config_error(pointer_of(index, "reboot_required"), "true or false was expected");
  return f->get<bool>();
}

std::string instance_enumerator(const std::string& instance_id) {
  // "USB\VID_1\5" gives "USB". Without a backslash find returns npos and the whole text comes
  // back.
  return instance_id.substr(0, instance_id.find('\\'));
}

PropertyLookup device_registry_property(std::size_t index, DWORD property, RegData* data) {
  for (const PropertyField& p : property_fields) {
    if (p.property != property) continue;
    // The driver property is the "name" inside the driver key, not a field of its own. This branch
    // must come before the general lookup, because the table's field is null here and field()
    // needs a real name.
    if (property == SPDRP_DRIVER) {
      std::optional<nlohmann::json> key = device_driver_key(index);
      if (!key) return PropertyLookup::absent;
      data->type = REG_SZ;
      data->strings = {to_wide(key->at("name").get<std::string>())};
      return PropertyLookup::found;
    }
    std::optional<nlohmann::json> f = field(index, p.field);
    if (!f) return PropertyLookup::absent;
    std::string where = pointer_of(index, p.field);
    *data = reg_data_from_json(*f, where);
    // The type follows from how the JSON value was written, so it is compared with the table; a
    // "config_flags" that does not convert to REG_DWORD is reported.
    if (data->type != p.type) machine().config_error(where, "a value of another kind was expected");
    return PropertyLookup::found;
  }
  return PropertyLookup::not_modelled;
}

std::optional<std::u16string> device_bus_reported_desc(std::size_t index) {
  std::optional<std::string> desc = string_field(index, "bus_reported_desc");
  if (!desc) return std::nullopt;
  return to_wide(*desc);
}

std::optional<GUID> device_class_guid(std::size_t index) {
  std::optional<std::string> text = string_field(index, "class_guid");
  if (!text) return std::nullopt;
  GUID guid{};
  if (!parse_guid(*text, &guid))
    machine().config_error(pointer_of(index, "class_guid"), "a GUID such as {36fc9e60-c465-11cf-8056-444553540000} was expected");
  return guid;
}

std::optional<nlohmann::json> device_driver_key(std::size_t index) {
  std::optional<nlohmann::json> key = field(index, "driver_key");
  if (!key) return std::nullopt;
  std::string where = pointer_of(index, "driver_key");
  // Checked here so that callers can read "name" as a string without testing it again; "values"
  // may be left out.
  if (!key->is_object() || !key->contains("name") || !key->at("name").is_string())
    machine().config_error(where, "an object with a \"name\" was expected");
  if (key->contains("values") && !key->at("values").is_object())
    machine().config_error(where + "/values", "an object of values was expected");
  return key;
}

std::optional<std::size_t> find_device(const std::string& instance_id) {
  // One snapshot serves the whole search, so the size and the entries agree.
  std::shared_ptr<const nlohmann::json> all = devices();
  for (std::size_t i = 0; i < all->size(); ++i) {
    const nlohmann::json& d = (*all)[i];
    // Malformed entries are passed over here, where device() would report them, so one bad entry
    // does not stop the search. If two devices share an ID, the first wins.
    if (!d.is_object()) continue;
    auto id = d.find("instance_id");
    if (id != d.end() && id->is_string() && iequals(id->get<std::string>(), instance_id)) return i;
  }
  return std::nullopt;
}

std::vector<std::string> device_ids(std::size_t index) {
  std::vector<std::string> ids = string_list(index, "hardware_ids");
  for (std::string& id : string_list(index, "compatible_ids")) ids.push_back(std::move(id));
  return ids;
}

bool plug_device(const std::string& instance_id, bool present) {
  std::optional<std::size_t> index = find_device(instance_id);
  if (!index) return false;
  // The index found above stays good although the search and the update are separate steps,
  // because the tree never shrinks.
  update_device(*index, [&](nlohmann::json& d) { d["present"] = present; });
  return true;
}

void update_device(std::size_t index, const std::function<void(nlohmann::json& device)>& change) {
  update_state("devices", "/devices", seed_devices, [&](nlohmann::json& all) {
    // The index is checked against the array being changed, and `change` is not called when it is
    // out of range. The caller gets no sign of that, so it should pass an index it has looked up.
    if (index >= all.size()) return false;
    change(all[index]);
    return true;
  });
}

}  // namespace emu
