/*
 * Turns a JSON list of drivers into InboxDriver records, which can then be ranked beside the
 * packages of the driver store. inbox_drivers takes the list from the machine's configuration or
 * parses the built-in text, inbox_driver checks one entry and text_at reads one string of it. A
 * malformed entry is reported with its JSON pointer, such as /inbox_drivers/2/ids, so that it can
 * be found in the configuration. Nothing is cached: the list is built anew on each call.
 */
#include "core/pnp/inbox_drivers.h"

#include <nlohmann/json.hpp>

#include "core/machine/machine.h"

namespace emu {

namespace {

// The raw string leaves the backslashes to the JSON parser, which makes one of two, so the first
// ID is read as USB\Class_03&SubClass_01. usbhub3.inf stands twice because an entry carries one
// install section. Provider, date and version are absent here and come from the defaults in
// inbox_driver.
const char* const windows_10_inbox = R"json([
  {"inf": "input.inf", "section": "HID_Inst.NT", "ids": ["USB\\Class_03&SubClass_01", "USB\\Class_03"],
   "service": "HidUsb", "class": "HIDClass", "class_guid": "{745a17a0-74d3-11d0-b6fe-00a0c9121d3d}",
   "description": "USB Input Device", "manufacturer": "(Standard system devices)"},
  {"inf": "usb.inf", "section": "Composite.Dev.NT", "ids": ["USB\\COMPOSITE"],
   "service": "usbccgp", "class": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
   "description": "USB Composite Device", "manufacturer": "(Standard USB Host Controller)"},
  {"inf": "usbhub3.inf", "section": "Generic.Install.NT", "ids": ["USB\\USB20_HUB", "USB\\USB30_HUB"],
   "service": "USBHUB3", "class": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
   "description": "Generic USB Hub", "manufacturer": "(Generic USB Hub)"},
  {"inf": "usbhub3.inf", "section": "RootHub.Install.NT", "ids": ["USB\\ROOT_HUB30"],
   "service": "USBHUB3", "class": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
   "description": "USB Root Hub (USB 3.0)", "manufacturer": "(Standard USB HUBs)"},
  {"inf": "usbstor.inf", "section": "USBSTOR_BULK.NT", "ids": ["USB\\Class_08&SubClass_06&Prot_50"],
   "service": "USBSTOR", "class": "USB", "class_guid": "{36fc9e60-c465-11cf-8056-444553540000}",
   "description": "USB Mass Storage Device", "manufacturer": "Compatible USB storage device"},
  {"inf": "usbser.inf", "section": "UsbSerial_Install.NT", "ids": ["USB\\Class_02&SubClass_02"],
   "service": "usbser", "class": "Ports", "class_guid": "{4d36e978-e325-11ce-bfc1-08002be10318}",
   "description": "USB Serial Device", "manufacturer": "Microsoft"}
])json";

// A null fallback makes the key mandatory. Both checks rely on config_error not returning, since
// the code after them reads through the iterator. A value of another type is an error even where a
// fallback exists.
std::string text_at(const nlohmann::json& entry, const char* key, const std::string& pointer, const char* fallback) {
  auto it = entry.find(key);
  if (it == entry.end()) {
    if (fallback) return fallback;
    machine().config_error(pointer + "/" + key, "a string was expected");
  }
  if (!it->is_string()) machine().config_error(pointer + "/" + key, "a string was expected");
  return it->get<std::string>();
}

InboxDriver inbox_driver(const nlohmann::json& entry, const std::string& pointer) {
  if (!entry.is_object()) machine().config_error(pointer, "an object was expected");
  InboxDriver d;
  d.inf = text_at(entry, "inf", pointer, nullptr);
  auto ids = entry.find("ids");
  if (ids == entry.end() || !ids->is_array()) machine().config_error(pointer + "/ids", "a list of strings was expected");
  for (const nlohmann::json& id : *ids) {
    if (!id.is_string()) machine().config_error(pointer + "/ids", "a list of strings was expected");
    d.ids.push_back(id.get<std::string>());
  }
  // The fields from here on are optional, so an entry with just inf and ids is accepted.
  d.driver.install_section = text_at(entry, "section", pointer, "");
  d.driver.service = text_at(entry, "service", pointer, "");
  d.driver.class_name = text_at(entry, "class", pointer, "");
  d.driver.class_guid = text_at(entry, "class_guid", pointer, "");
  d.driver.description = text_at(entry, "description", pointer, "");
  d.driver.manufacturer = text_at(entry, "manufacturer", pointer, "");
  d.driver.provider = text_at(entry, "provider", pointer, "Microsoft");
  d.driver.driver_date = text_at(entry, "date", pointer, "6-21-2006");
  d.driver.driver_version = text_at(entry, "version", pointer, "10.0.19041.1");
  return d;
}

}  // namespace

std::vector<InboxDriver> inbox_drivers() {
  const nlohmann::json& config = machine().config();
  auto it = config.find("inbox_drivers");
  // A configured list replaces the built-in one as a whole, so an empty array leaves the machine
  // without inbox drivers.
  const nlohmann::json list = it != config.end() ? *it : nlohmann::json::parse(windows_10_inbox);
  if (!list.is_array()) machine().config_error("/inbox_drivers", "an array was expected");
  std::vector<InboxDriver> out;
  for (std::size_t i = 0; i < list.size(); ++i)
    out.push_back(inbox_driver(list[i], "/inbox_drivers/" + std::to_string(i)));
  return out;
}

}  // namespace emu
