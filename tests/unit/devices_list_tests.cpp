// tarn_create_list and tarn_destroy_list over emulated device trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "libtarn/libtarn.h"
#include "platform/win32.h"
#include "tests/support/machine_fixture.h"

#if !defined(_WIN32)
#include <nlohmann/json.hpp>

#include "libtarn/core/windows_version.h"
#endif

namespace {

// One record of a list, as plain values.
struct listed {
  // The defaults are what the library is expected to give when an identifier has no such part, so
  // expected records set only what differs.
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  // Set to 1 only for an interface whose MI part converts. A composite parent keeps 0, and so does
  // a device with "MI_ZZ". It also tells interface 0 from a device without an interface.
  int is_composite = 0;
  int mi = 0;
  // Optional, so that a null pointer in the record stays distinct from empty text: a driverless
  // device has no driver at all, and trimming can leave an empty description.
  std::optional<std::string> desc;
  std::optional<std::string> driver;
  std::string device_id;
  std::string hardware_id;
  std::string compatible_id;
  std::optional<std::string> upper_filter;
  // Built from the dotted version with 16 bits for each part: 10.0.19041.1 is 0x000A, 0x0000,
  // 0x4A61, 0x0001.
  std::uint64_t driver_version = 0;

  // The defaulted comparison covers each field, so a field added here is checked by all list
  // comparisons as soon as records_of() fills it.
  bool operator==(const listed&) const = default;
};

std::optional<std::string> text_of(const char* s) {
  if (!s) return std::nullopt;
  return std::string(s);
}

// Copies all text out of the list, so the result stays usable after tarn_destroy_list(). A null
// list gives an empty vector.
std::vector<listed> records_of(const tarn_device* list) {
  std::vector<listed> out;
  for (const tarn_device* d = list; d; d = d->next) {
    listed l;
    l.vid = d->vid;
    l.pid = d->pid;
    l.is_composite = d->is_composite;
    l.mi = d->mi;
    l.desc = text_of(d->desc);
    l.driver = text_of(d->driver);
    l.device_id = d->device_id ? d->device_id : "<none>";
    l.hardware_id = d->hardware_id ? d->hardware_id : "<none>";
    l.compatible_id = d->compatible_id ? d->compatible_id : "<none>";
    l.upper_filter = text_of(d->upper_filter);
    l.driver_version = d->driver_version;
    out.push_back(l);
  }
  return out;
}

class DeviceList : public tarn_test::MachineTest {
 protected:
  // The threshold is process-wide and list_devices() changes it, so the next test must find the
  // initial one again.
  void TearDown() override {
    tarn_set_log_level(LOG_INFO);
    tarn_test::MachineTest::TearDown();
  }
};

// list_devices() relies on this: a call that finds no device leaves a null head, which is still
// passed to tarn_destroy_list().
TEST_F(DeviceList, DestroyingNoListIsNoError) { EXPECT_EQ(tarn_destroy_list(nullptr), TARN_SUCCESS); }

TEST_F(DeviceList, NoHeadToFillIsAnInvalidParameter) {
  EXPECT_EQ(tarn_create_list(nullptr, nullptr), TARN_ERR_INVALID_PARAM);
}

TEST_F(DeviceList, SecondCallMeanwhileIsBusyAndTouchesNothing) {
  // Holding the mutex under the function's own name stands in for a second running call. On
  // Windows a thread can take a mutex it already owns again, so a plain wait on it from this same
  // thread would not report busy.
  HANDLE held = CreateMutexA(nullptr, TRUE, "Global\\tarn_create_list");
  ASSERT_NE(held, nullptr);
  // The address of a local record tells a head that was left alone from one that was set to null.
  tarn_device sentinel{};
  tarn_device* head = &sentinel;
  EXPECT_EQ(tarn_create_list(&head, nullptr), TARN_ERR_BUSY);
  EXPECT_EQ(head, &sentinel);
  // Closing the only handle removes the name, so the next call can go ahead.
  CloseHandle(held);

  int result = tarn_create_list(&head, nullptr);
  // The test also runs on real Windows, where each USB device may have a driver; no device is then
  // a valid answer. In both cases the head must have been replaced.
  ASSERT_TRUE(result == TARN_SUCCESS || result == TARN_ERR_NO_DEVICE) << result;
  ASSERT_NE(head, &sentinel);
  const std::size_t listed_count = records_of(head).size();
  // While another destroy runs, nothing is freed: the list stays readable.
  held = CreateMutexA(nullptr, TRUE, "Global\\tarn_destroy_list");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(tarn_destroy_list(head), TARN_ERR_BUSY);
  // Walks the list again after the refused destroy; had that call freed any record, this would
  // read released memory.
  EXPECT_EQ(records_of(head).size(), listed_count);
  CloseHandle(held);
  // Only now is the list released. Create and destroy use separate mutex names, so each is blocked
  // by its own kind of call.
  EXPECT_EQ(tarn_destroy_list(head), TARN_SUCCESS);
}

#if !defined(_WIN32)

using nlohmann::json;

// Called by GoogleTest when a list comparison fails. Null text prints as none and empty text as a
// pair of quotes. std::hex stays set on a stream, so it is switched back to std::dec before the
// decimal fields and at the end.
void PrintTo(const listed& d, std::ostream* os) {
  auto opt = [](const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : std::string("none"); };
  *os << std::hex << "{vid 0x" << d.vid << ", pid 0x" << d.pid << std::dec << ", composite " << d.is_composite
      << ", mi " << d.mi << ", desc " << opt(d.desc) << ", driver " << opt(d.driver) << ", device_id \""
      << d.device_id << "\", hardware_id \"" << d.hardware_id << "\", compatible_id \"" << d.compatible_id
      << "\", upper_filter " << opt(d.upper_filter) << ", version 0x" << std::hex << d.driver_version << std::dec
      << "}";
}

// What one call gives: its result, its list, and its log.
struct listing {
  int result = 0;
  std::vector<listed> devices;
  // Captured only to show that the library writes nothing to standard output; its log goes to
  // standard error.
  std::string out;
  std::string err;
};

// Runs one create and destroy cycle. Capturing ends before the destroy, so `err` holds the lines
// of the create call alone. It suits only calls that set the head: a test of a refusal that leaves
// the head alone has to call tarn_create_list() itself.
listing list_devices(tarn_list_options* options, int level = LOG_DEBUG) {
  listing l;
  tarn_set_log_level(level);
  // The value is only compared, not read through. It differs from null, so a head set to null for
  // an empty list still counts as set.
  tarn_device* head = reinterpret_cast<tarn_device*>(0x1);  // must be replaced
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  l.result = tarn_create_list(&head, options);
  l.err = testing::internal::GetCapturedStderr();
  l.out = testing::internal::GetCapturedStdout();
  tarn_set_log_level(LOG_INFO);
  // Returning here keeps records_of() and the destroy from following the marker as if it were a
  // record.
  if (head == reinterpret_cast<tarn_device*>(0x1)) {
    ADD_FAILURE() << "the list head was not set";
    return l;
  }
  l.devices = records_of(head);
  EXPECT_EQ(tarn_destroy_list(head), TARN_SUCCESS);
  return l;
}

// A final newline adds no empty last line: "a\n" and "a" both give one line, while "a\n\n" gives
// "a" and an empty one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its newline; `at` then becomes size + 1 and the loop ends.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// `wanted` appear in `log` as whole lines, in this order.
::testing::AssertionResult has_lines_in_order(const std::string& log, const std::vector<std::string>& wanted) {
  std::vector<std::string> lines = lines_of(log);
  // `at` only moves forward and steps past each match, so a text wanted three times needs three
  // separate lines. Other lines may stand in between, and an empty `wanted` succeeds on any log.
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < lines.size() && lines[at] != w) ++at;
    if (at == lines.size()) return ::testing::AssertionFailure() << "missing (in order): " << w << "\nlog:\n" << log;
    ++at;
  }
  return ::testing::AssertionSuccess();
}


// The setup class of USB devices. It serves both as the class GUID and as the first part of each
// driver key name.
const char usb_class[] = "{36fc9e60-c465-11cf-8056-444553540000}";

// A device with neither service nor driver key. `extra` is merged last, so it adds properties or
// replaces the ones set here.
json driverless(const std::string& id, const std::string& hardware_id, json extra = json::object()) {
  // In these brace lists, pairs that start with a string become an object, while {hardware_id}
  // becomes an array of one element.
  json d = {{"instance_id", id}, {"hardware_ids", {hardware_id}}, {"config_flags", 64}};
  d.update(extra);
  return d;
}

// A device with a service and a driver key; `values` are the registry values of that key. Passing
// an empty object gives a driver whose version cannot be read.
json driven(const std::string& id, const std::string& hardware_id, const std::string& service,
            const json& values, json extra = json::object()) {
  // The counter runs on through the whole process, so no two devices share a driver key: the names
  // end in \0000, \0001 and so on. With the 38 characters of the GUID a name needs 44 bytes, which
  // fits `key`.
  static int key_number = 0;
  char key[64];
  std::snprintf(key, sizeof key, "%s\\%04d", usb_class, key_number++);
  json d = {{"instance_id", id},
            {"hardware_ids", {hardware_id}},
            {"service", service},
            {"class", "USB"},
            {"class_guid", usb_class},
            {"config_flags", 0},
            {"driver_key", {{"name", key}, {"values", values}}}};
  d.update(extra);
  return d;
}

json version(const char* v) { return {{"DriverVersion", v}}; }

// A tree with every kind of device the list tells apart.
json mixed_tree() {
  // The order matters. Expected lists follow it, the numbers in the log count from it (the hub is
  // 1, the serial converter 6), and LogsEveryStepAtItsLevel picks entries 0 and 3 by index.
  return json::array({
      driven("USB\\ROOT_HUB30\\4&2B7E8D5C&0&0", "USB\\ROOT_HUB30&VID8086&PIDA36D&REV0010", "USBHUB3",
             version("10.0.19041.1"), {{"device_desc", "USB Root Hub (USB 3.0)"}}),
      driven("USB\\VID_05E3&PID_0610\\5&3A8F4E2B&0&3", "USB\\VID_05E3&PID_0610&REV_9226", "usbhub3",
             version("10.0.19041.1"),
             {{"device_desc", "Generic USB Hub"},
              {"bus_reported_desc", "USB2.1 Hub"},
              {"compatible_ids", {"USB\\USB20_HUB", "USB\\Class_09"}}}),
      driven("USB\\VID_046D&PID_C52B\\6&1F2E3D4C&0&2", "USB\\VID_046D&PID_C52B&REV_1211", "usbccgp",
             version("10.0.19041.1"), {{"device_desc", "USB Composite Device"}, {"bus_reported_desc", "USB Receiver"}}),
      driven("USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000", "USB\\VID_046D&PID_C52B&REV_1211&MI_00", "HidUsb",
             version("10.0.19041.1"), {{"device_desc", "USB Input Device"}, {"bus_reported_desc", "USB Receiver"}}),
      driverless("USB\\VID_046D&PID_C52B&MI_01\\7&2C4B5A69&0&0001", "USB\\VID_046D&PID_C52B&REV_1211&MI_01",
                 {{"bus_reported_desc", "USB Receiver"}, {"compatible_ids", {"USB\\Class_FF&SubClass_00&Prot_00"}}}),
      driverless("USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1", "USB\\VID_045E&PID_0289&REV_0121",
                 {{"bus_reported_desc", "XBOX Controller S"}}),
      driven("USB\\VID_0403&PID_6001\\A50285BI", "USB\\VID_0403&PID_6001&REV_0600", "FTDIBUS", version("2.12.36.4"),
             {{"device_desc", "USB Serial Converter"},
              {"bus_reported_desc", "FT232R USB UART   "},
              {"upper_filters", {"libusb0", "other"}}}),
      // Not on the USB enumerator.
      driverless("PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0", "PCI\\VEN_8086&DEV_A36D"),
  });
}

// The bus-reported "USB2.1 Hub" wins over the device description "Generic USB Hub", and only the
// first of the two compatible IDs is kept.
listed external_hub() {
  listed d;
  d.vid = 0x05E3;
  d.pid = 0x0610;
  d.desc = "USB2.1 Hub";
  d.driver = "usbhub3";
  d.device_id = "USB\\VID_05E3&PID_0610\\5&3A8F4E2B&0&3";
  d.hardware_id = "USB\\VID_05E3&PID_0610&REV_9226";
  d.compatible_id = "USB\\USB20_HUB";
  d.driver_version = 0x000A00004A610001ull;
  return d;
}

// The parent is known by its service and marked by the suffix in its description. Its identifier
// has no MI part, so is_composite and mi stay 0.
listed composite_parent() {
  listed d;
  d.vid = 0x046D;
  d.pid = 0xC52B;
  d.desc = "USB Receiver (Composite Parent)";
  d.driver = "usbccgp";
  d.device_id = "USB\\VID_046D&PID_C52B\\6&1F2E3D4C&0&2";
  d.hardware_id = "USB\\VID_046D&PID_C52B&REV_1211";
  d.driver_version = 0x000A00004A610001ull;
  return d;
}

listed interface0() {
  listed d;
  d.vid = 0x046D;
  d.pid = 0xC52B;
  d.is_composite = 1;
  d.mi = 0;
  d.desc = "USB Receiver (Interface 0)";
  d.driver = "HidUsb";
  d.device_id = "USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000";
  d.hardware_id = "USB\\VID_046D&PID_C52B&REV_1211&MI_00";
  d.driver_version = 0x000A00004A610001ull;
  return d;
}

// No driver is set: this interface has none, which is why it is listed even without all_devices
// while interface 0 is not.
listed interface1() {
  listed d;
  d.vid = 0x046D;
  d.pid = 0xC52B;
  d.is_composite = 1;
  d.mi = 1;
  d.desc = "USB Receiver (Interface 1)";
  d.device_id = "USB\\VID_046D&PID_C52B&MI_01\\7&2C4B5A69&0&0001";
  d.hardware_id = "USB\\VID_046D&PID_C52B&REV_1211&MI_01";
  d.compatible_id = "USB\\Class_FF&SubClass_00&Prot_00";
  return d;
}

// Driverless and not composite, so each case over mixed_tree() expects it whatever the options
// are.
listed controller() {
  listed d;
  d.vid = 0x045E;
  d.pid = 0x0289;
  d.desc = "XBOX Controller S";
  d.device_id = "USB\\VID_045E&PID_0289\\6&2A3B4C5D&0&1";
  d.hardware_id = "USB\\VID_045E&PID_0289&REV_0121";
  return d;
}

// The device reports three trailing spaces, which only the trim option removes. Of its two upper
// filters only the first, "libusb0", is kept.
listed serial_converter(bool trimmed) {
  listed d;
  d.vid = 0x0403;
  d.pid = 0x6001;
  d.desc = trimmed ? "FT232R USB UART" : "FT232R USB UART   ";
  d.driver = "FTDIBUS";
  d.device_id = "USB\\VID_0403&PID_6001\\A50285BI";
  d.hardware_id = "USB\\VID_0403&PID_6001&REV_0600";
  d.upper_filter = "libusb0";
  d.driver_version = 0x0002000C00240004ull;
  return d;
}

// A driverless device with only an identifier and a description.
json plain(const std::string& id, json extra = json::object()) {
  // The hardware ID is the instance ID up to its last backslash: "USB\VID_0001&PID_0001\1" gives
  // "USB\VID_0001&PID_0001". plain_listed() cuts in the same way, so the two agree unless a case
  // overrides one of them.
  json d = {{"instance_id", id}, {"hardware_ids", {id.substr(0, id.rfind('\\'))}}};
  d.update(extra);
  return d;
}

// The record expected for a plain() device. The IDs are passed as numbers instead of being parsed
// from `id`, so the library's own parsing is checked against independent values.
listed plain_listed(const std::string& id, const std::string& desc, std::uint16_t vid, std::uint16_t pid) {
  listed d;
  d.vid = vid;
  d.pid = pid;
  d.desc = desc;
  d.device_id = id;
  d.hardware_id = id.substr(0, id.rfind('\\'));
  return d;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One tree, the options for the call and what it must give. The list is compared in full and in
// order; the log needs only to contain the given lines.
struct list_case {
  const char* name;
  json devices;
  tarn_list_options options;
  bool no_options;  // pass no option record at all
  int result;
  std::vector<listed> list;
  std::vector<std::string> log;  // lines that must appear, in this order
};

void PrintTo(const list_case& c, std::ostream* os) { *os << c.name; }

// The flags are, in order, all_devices, include_hubs and trimming.
const tarn_list_options none{0, 0, 0};
const tarn_list_options all_three{1, 1, 1};

std::vector<list_case> list_cases() {
  // Lacks the last digit of the product ID; each device adds its own, so "1\1" makes PID_0001.
  const std::string versions_id = "USB\\VID_1111&PID_000";
  std::vector<list_case> cases = {
      {"NoOptionRecordListsOnlyDriverlessDevices", mixed_tree(), none, true, TARN_SUCCESS,
       {interface1(), controller()}, {}},
      {"OptionsNoneListOnlyDriverlessDevices", mixed_tree(), none, false, TARN_SUCCESS,
       {interface1(), controller()}, {}},
      {"AllThreeListHubsCompositeParentsAndDrivenDevicesButNoRootHub", mixed_tree(), all_three, false, TARN_SUCCESS,
       {external_hub(), composite_parent(), interface0(), interface1(), controller(), serial_converter(true)},
       {"libtarn:debug [tarn_create_list] Hardware ID: USB\\VID_05E3&PID_0610&REV_9226",
        "libtarn:debug [tarn_create_list] Compatible ID: USB\\USB20_HUB",
        "libtarn:debug [tarn_create_list] Driver version: 10.0.19041.1",
        "libtarn:debug [tarn_create_list] usbhub3 USB device (1): USB\\VID_05E3&PID_0610\\5&3A8F4E2B&0&3",
        "libtarn:debug [tarn_create_list] Device description: 'USB2.1 Hub'",
        "libtarn:debug [tarn_create_list] Driverless USB device (4): USB\\VID_046D&PID_C52B&MI_01\\7&2C4B5A69&0&0001",
        "libtarn:debug [tarn_create_list] Device description: 'USB Receiver (Interface 1)'",
        "libtarn:debug [tarn_create_list] Upper filter: libusb0",
        "libtarn:debug [tarn_create_list] Driver version: 2.12.36.4",
        "libtarn:debug [tarn_create_list] FTDIBUS USB device (6): USB\\VID_0403&PID_6001\\A50285BI",
        "libtarn:debug [tarn_create_list] Device description: 'FT232R USB UART'"}},
      {"AllDevicesWithoutHubsDropsHubsAndCompositeParents", mixed_tree(), {1, 0, 0}, false, TARN_SUCCESS,
       {interface0(), interface1(), controller(), serial_converter(false)}, {}},
      {"HubsWithoutAllDevicesStillSkipsDrivenHubs", mixed_tree(), {0, 1, 0}, false, TARN_SUCCESS,
       {interface1(), controller()}, {}},
      {"AllDrivenMachineHasNoDevice",
       json::array({driven("USB\\VID_0403&PID_6001\\A1", "USB\\VID_0403&PID_6001", "FTDIBUS", version("2.12.36.4")),
                    driven("USB\\VID_046D&PID_C52B\\6&1", "USB\\VID_046D&PID_C52B", "usbccgp", version("10.0.1"))}),
       none, false, TARN_ERR_NO_DEVICE, {}, {}},
      {"NoUsbDeviceAtAll", json::array({driverless("PCI\\VEN_8086&DEV_A36D\\3&1", "PCI\\VEN_8086&DEV_A36D")}), none,
       false, TARN_ERR_NO_DEVICE, {}, {}},
      {"DriverVersions",
       json::array({driven(versions_id + "1\\1", "H1", "drv", version("10.0.19041.1")),
                    driven(versions_id + "2\\1", "H2", "drv", version("1.2")),
                    driven(versions_id + "3\\1", "H3", "drv", version("1..2")),
                    driven(versions_id + "4\\1", "H4", "drv", json::object()),
                    driven(versions_id + "5\\1", "H5", "drv", version("1.2.3.4.5.6.7.8.9.10.11")),
                    driven(versions_id + "6\\1", "H6", "drv", version("1.2.3.4.5.6.7.8.9.10.111")),
                    driven(versions_id + "7\\1", "H7", "drv", version("99999999999.-1")),
                    driven(versions_id + "8\\1", "H8", "drv", version(".x7.")),
                    // A service without a driver key: listed even without all_devices.
                    json{{"instance_id", versions_id + "9\\1"}, {"hardware_ids", {"H9"}}, {"service", "WinUSB"}}}),
       {1, 0, 0}, false, TARN_SUCCESS, {}, {}},
  };
  // Refers to the DriverVersions case, which therefore has to stay last in the initializer above.
  // The reference must not be used once another case is pushed, since the vector may move its
  // elements.
  list_case& versions = cases.back();
  const std::uint64_t expected_versions[] = {
      0x000A00004A610001ull, 0x10002ull, 0x10002ull, 0, 0x00080009000A000Bull, 0,
      // INT_MAX, then -1 sign-extended and added.
      (0x7FFFFFFFull << 16) + 0xFFFFFFFFFFFFFFFFull, 0};
  for (int i = 0; i < 8; ++i) {
    listed d;
    d.vid = 0x1111;
    d.pid = static_cast<std::uint16_t>(i + 1);
    // None of these devices has a description, so each takes the next number.
    d.desc = "Unknown Device #" + std::to_string(i + 1);
    d.driver = "drv";
    d.device_id = versions_id + std::to_string(i + 1) + "\\1";
    d.hardware_id = "H" + std::to_string(i + 1);
    d.driver_version = expected_versions[i];
    versions.list.push_back(d);
  }
  // This device has a service but no driver key: the driver name is set and the version stays 0.
  listed winusb = plain_listed(versions_id + "9\\1", "Unknown Device #9", 0x1111, 9);
  winusb.hardware_id = "H9";
  winusb.driver = "WinUSB";
  versions.list.push_back(winusb);
  // The warning is wanted three times: for the device without a version value (4), the one whose
  // text is too long (6) and the one without a driver key (9).
  versions.log = {
      "libtarn:debug [tarn_create_list] Driver version: 10.0.19041.1",
      "libtarn:debug [tarn_create_list] Driver version: 1.2",
      "libtarn:debug [tarn_create_list] Driver version: 1..2",
      "libtarn:warning [tarn_create_list] Could not read driver version",
      "libtarn:debug [tarn_create_list] Driver version: 1.2.3.4.5.6.7.8.9.10.11",
      "libtarn:warning [tarn_create_list] Could not read driver version",
      "libtarn:debug [tarn_create_list] Driver version: 99999999999.-1",
      "libtarn:debug [tarn_create_list] Driver version: .x7.",
      "libtarn:warning [tarn_create_list] Could not read driver version",
  };

  // Composite interfaces, parents, and the room for their suffixes.
  {
    // In the cases built from here on, the devices and their expected records are added in the
    // same order, since the lists are compared element by element.
    list_case c{"CompositeInterfacesAndParents", json::array(), all_three, false, TARN_SUCCESS, {}, {}};
    c.devices.push_back(plain("USB\\VID_1234&PID_5678&MI_02\\7&1&0&0002", {{"bus_reported_desc", "Gadget"}}));
    listed gadget = plain_listed("USB\\VID_1234&PID_5678&MI_02\\7&1&0&0002", "Gadget (Interface 2)", 0x1234, 0x5678);
    gadget.is_composite = 1;
    gadget.mi = 2;
    c.list.push_back(gadget);
    // 238 + 17 is below 256: room for " (Interface 1)"; 239 leaves none.
    for (int n : {238, 239}) {
      // The last digit of n completes the product ID: 238 gives PID_5678 and 239 gives PID_5679,
      // matching 0x5670 + n % 10 below.
      std::string id = "USB\\VID_1234&PID_567" + std::to_string(n % 10) + "&MI_01\\7&1&0&0001";
      c.devices.push_back(plain(id, {{"bus_reported_desc", std::string(n, 'g')}}));
      // The room needed is the same for each interface number. 17 is the 16 characters of "
      // (Interface 255)" and a terminator, so 239 gets no suffix although the shorter " (Interface
      // 1)" would have fitted.
      listed d = plain_listed(id, std::string(n, 'g') + (n == 238 ? " (Interface 1)" : ""), 0x1234,
                              static_cast<std::uint16_t>(0x5670 + n % 10));
      d.is_composite = 1;
      d.mi = 1;
      c.list.push_back(d);
    }
    // 235 + 20 is below 256: room for " (Composite Parent)"; 236 leaves none.
    for (int n : {235, 236}) {
      // The digits of n are read as hexadecimal: PID_2350 for 235 and PID_2360 for 236, hence the
      // step of 0x10 below.
      std::string id = "USB\\VID_2222&PID_" + std::to_string(n) + "0\\6&1";
      // The service name is matched without regard to case, but the record keeps it as it was
      // given.
      c.devices.push_back(driven(id, "HP", "USBCCGP", version("1.0.0.0"), {{"bus_reported_desc", std::string(n, 'p')}}));
      // " (Composite Parent)" has 19 characters and needs 20 bytes with its terminator: 235 + 20
      // is 255, 236 + 20 is 256.
      listed d = plain_listed(id, std::string(n, 'p') + (n == 235 ? " (Composite Parent)" : ""), 0x2222,
                              static_cast<std::uint16_t>(0x2350 + (n - 235) * 0x10));
      d.hardware_id = "HP";
      d.driver = "USBCCGP";
      d.driver_version = 0x0001000000000000ull;
      c.list.push_back(d);
    }
    cases.push_back(c);
  }

  // Hubs: a root hub is dropped, a hub with any VID part is listed.
  {
    list_case c{"HubsWithAndWithoutVid", json::array(), all_three, false, TARN_SUCCESS, {}, {}};
    c.devices.push_back(driven("USB\\ROOT_HUB\\4&1", "USB\\ROOT_HUB", "usbhub", version("6.1.0.0")));
    c.devices.push_back(driven("USB\\ROOT_HUB30\\4&2", "USB\\ROOT_HUB30", "IUSB3HUB", version("5.0.4.43")));
    // The identifier has a VID part, which is enough to keep the hub, but XYZ is not hexadecimal:
    // the vendor ID stays 0 and the error in c.log is written.
    c.devices.push_back(driven("USB\\VID_XYZ\\5&1", "USB\\HUB", "vhhub", version("1.0"), {{"device_desc", "Hub"}}));
    listed hub = plain_listed("USB\\VID_XYZ\\5&1", "Hub", 0, 0);
    hub.hardware_id = "USB\\HUB";
    hub.driver = "vhhub";
    // "1.0" has two parts: 1 shifted by 16 bits, plus 0.
    hub.driver_version = 0x10000;
    c.list.push_back(hub);
    c.log = {"libtarn:error [tarn_create_list] Could not convert VID string"};
    cases.push_back(c);
  }

  // Descriptions: bus-reported first, then the device description, else
  // "Unknown Device #n" counted over the call.
  {
    list_case c{"DescriptionsAndUnnamedDevices", json::array(), none, false, TARN_SUCCESS, {}, {}};
    // The fourth device reports an empty text. That counts as an answer, so "Not asked" is not
    // used and the device becomes unnamed. Lengths are limited in UTF-16: 256 units and a
    // terminator take 514 bytes and do not fit in 512, while 255 units take exactly 512.
    c.devices = json::array({
        plain("USB\\VID_0001&PID_0001\\1"),
        plain("USB\\VID_0001&PID_0002\\1", {{"device_desc", "From the INF"}}),
        plain("USB\\VID_0001&PID_0003\\1", {{"device_desc", "From the INF"}, {"bus_reported_desc", "From the bus"}}),
        plain("USB\\VID_0001&PID_0004\\1", {{"bus_reported_desc", ""}, {"device_desc", "Not asked"}}),
        // Too long for the 512-byte buffer: the device description is used.
        plain("USB\\VID_0001&PID_0005\\1", {{"bus_reported_desc", std::string(256, 'b')}, {"device_desc", "Fallback"}}),
        plain("USB\\VID_0001&PID_0006\\1", {{"bus_reported_desc", std::string(255, 'b')}}),
        plain("USB\\VID_0001&PID_0007\\1", {{"bus_reported_desc", "Pad \xF0\x9F\x8E\xAE"}}),
        plain("USB\\VID_0001&PID_0008\\1", {{"bus_reported_desc", repeat("\xF0\x9F\x8E\xAE", 127) + "x"}}),
        plain("USB\\VID_0001&PID_0009\\1", {{"bus_reported_desc", "Gadget   "}}),
    });
    // The fourth device is "#2", not "#4": the number counts unnamed devices, not positions in the
    // tree.
    const char* descs[] = {"Unknown Device #1", "From the INF", "From the bus", "Unknown Device #2", "Fallback"};
    for (int i = 0; i < 5; ++i) {
      c.list.push_back(plain_listed("USB\\VID_0001&PID_000" + std::to_string(i + 1) + "\\1", descs[i], 1,
                                    static_cast<std::uint16_t>(i + 1)));
    }
    c.list.push_back(plain_listed("USB\\VID_0001&PID_0006\\1", std::string(255, 'b'), 1, 6));
    c.list.push_back(plain_listed("USB\\VID_0001&PID_0007\\1", "Pad \xF0\x9F\x8E\xAE", 1, 7));
    // Each of the 127 characters takes two UTF-16 units, so with the "x" there are 255 units,
    // which just fit. As UTF-8 the same text is 509 bytes long.
    c.list.push_back(plain_listed("USB\\VID_0001&PID_0008\\1", repeat("\xF0\x9F\x8E\xAE", 127) + "x", 1, 8));
    // The trailing spaces stay, because this case does not ask for trimming.
    c.list.push_back(plain_listed("USB\\VID_0001&PID_0009\\1", "Gadget   ", 1, 9));
    c.log = {"libtarn:debug [tarn_create_list] Could not read device description for 0: [0x0000000D] The data is "
             "invalid.",
             "libtarn:debug [tarn_create_list] Device description: 'Unknown Device #1'",
             "libtarn:debug [tarn_create_list] Device description: 'Unknown Device #2'"};
    cases.push_back(c);
  }

  // Trimming.
  {
    list_case c{"TrimmingRemovesTrailingWhiteSpaceOnly", json::array(), {0, 0, 1}, false, TARN_SUCCESS, {}, {}};
    c.devices = json::array({
        plain("USB\\VID_0001&PID_0001\\1", {{"bus_reported_desc", "Gadget   "}}),
        plain("USB\\VID_0001&PID_0002\\1", {{"bus_reported_desc", "  Two words \t\r\n\v\f"}}),
        plain("USB\\VID_0001&PID_0003\\1", {{"bus_reported_desc", " \t "}}),
    });
    // Leading spaces are kept. A description of white space alone becomes empty instead of
    // "Unknown Device #1", since the missing name is filled in before trimming.
    c.list = {plain_listed("USB\\VID_0001&PID_0001\\1", "Gadget", 1, 1),
              plain_listed("USB\\VID_0001&PID_0002\\1", "  Two words", 1, 2),
              plain_listed("USB\\VID_0001&PID_0003\\1", "", 1, 3)};
    c.log = {"libtarn:debug [tarn_create_list] Device description: 'Gadget'"};
    cases.push_back(c);
  }

  // Identifiers: parts that are missing or do not convert.
  {
    list_case c{"IdentifierParts", json::array(), none, false, TARN_SUCCESS, {}, {}};
    c.devices = json::array({
        plain("USB\\SOMETHING\\5&1", {{"device_desc", "No ids"}}),
        plain("USB\\VID_XYZ&PID_0289\\6&1", {{"device_desc", "Bad vid"}}),
        plain("USB\\VID_045E&PID_QQ&MI_ZZ\\6&1", {{"device_desc", "Bad pid and mi"}}),
        plain("USB\\VID_12345&PID_6789A&MI_123\\7&1", {{"device_desc", "Long parts"}}),
        plain("USB\\VID_0A0B#PID_0C0D&MI_0F\\1#2", {{"device_desc", "Hash separators"}}),
        plain("USB\\vid_0A0B&pid_0C0D\\1", {{"device_desc", "Lower case"}}),
    });
    // At most four digits are read for VID and PID and two for MI: 12345 gives 0x1234, 6789A gives
    // 0x6789, and 123 gives 0x12, shown in decimal as interface 18. A '#' ends a part as '&' does.
    // Lower-case "vid_" and "pid_" are not recognized, so both IDs stay 0. "MI_ZZ" does not
    // convert, so that device gets no interface suffix.
    c.list = {plain_listed("USB\\SOMETHING\\5&1", "No ids", 0, 0),
              plain_listed("USB\\VID_XYZ&PID_0289\\6&1", "Bad vid", 0, 0x0289),
              plain_listed("USB\\VID_045E&PID_QQ&MI_ZZ\\6&1", "Bad pid and mi", 0x045E, 0),
              plain_listed("USB\\VID_12345&PID_6789A&MI_123\\7&1", "Long parts (Interface 18)", 0x1234, 0x6789),
              plain_listed("USB\\VID_0A0B#PID_0C0D&MI_0F\\1#2", "Hash separators (Interface 15)", 0x0A0B, 0x0C0D),
              plain_listed("USB\\vid_0A0B&pid_0C0D\\1", "Lower case", 0, 0)};
    c.list[3].is_composite = 1;
    c.list[3].mi = 0x12;
    c.list[4].is_composite = 1;
    c.list[4].mi = 0x0F;
    // The first error belongs to VID_XYZ; the other two come from the single device with PID_QQ
    // and MI_ZZ.
    c.log = {"libtarn:error [tarn_create_list] Could not convert VID string",
             "libtarn:error [tarn_create_list] Could not convert PID string",
             "libtarn:error [tarn_create_list] Could not convert MI string"};
    cases.push_back(c);
  }

  // Properties that are missing or too long, and an instance ID that does not
  // fit the 256-byte buffer.
  {
    list_case c{"MissingPropertiesAndUnreadableIdentifiers", json::array(), none, false, TARN_SUCCESS, {}, {}};
    // The second instance ID has 22 + 250 = 272 characters. That device is left out of the list,
    // but the walk goes on to the third.
    c.devices = json::array({
        json{{"instance_id", "USB\\VID_0001&PID_0001\\1"}, {"device_desc", "No hardware ID"}},
        json{{"instance_id", "USB\\VID_0001&PID_0002\\" + std::string(250, '7')}, {"device_desc", "Long ID"}},
        json{{"instance_id", "USB\\VID_0001&PID_0003\\1"},
             {"hardware_ids", {std::string(255, 'h')}},
             {"compatible_ids", json::array()},
             {"upper_filters", {"libusb0"}},
             {"device_desc", "Long hardware ID"}},
    });
    // plain_listed() derives a hardware ID from the instance ID; this device has none, so the
    // field is expected to be empty, not null.
    listed no_hw = plain_listed("USB\\VID_0001&PID_0001\\1", "No hardware ID", 1, 1);
    no_hw.hardware_id = "";
    listed long_hw = plain_listed("USB\\VID_0001&PID_0003\\1", "Long hardware ID", 1, 3);
    long_hw.hardware_id = "";  // 255 characters and two terminators need 257 bytes
    long_hw.upper_filter = "libusb0";
    c.list = {no_hw, long_hw};
    // CR error 26 is CR_BUFFER_SMALL. An empty list of compatible IDs is still logged, with
    // nothing after the colon.
    c.log = {"libtarn:error [tarn_create_list] Could not get hardware ID",
             "libtarn:error [tarn_create_list] Could not retrieve simple path for device 1: CR error 26",
             "libtarn:error [tarn_create_list] Could not get hardware ID",
             "libtarn:debug [tarn_create_list] Compatible ID: ",
             "libtarn:debug [tarn_create_list] Upper filter: libusb0"};
    cases.push_back(c);
  }
  return cases;
}

class DeviceListCases : public DeviceList, public testing::WithParamInterface<list_case> {};

TEST_P(DeviceListCases, ListsWhatTheTreeHolds) {
  const list_case& c = GetParam();
  configure({{"devices", c.devices}});
  // The parameter is const while the call takes a pointer to mutable options, so a copy is passed.
  tarn_list_options options = c.options;
  listing l = list_devices(c.no_options ? nullptr : &options);
  EXPECT_EQ(l.result, c.result);
  // Compared before the log, so a wrong record is reported field by field through PrintTo().
  EXPECT_EQ(l.devices, c.list);
  EXPECT_TRUE(has_lines_in_order(l.err, c.log));
  EXPECT_EQ(l.out, "");
}

INSTANTIATE_TEST_SUITE_P(Trees, DeviceListCases, testing::ValuesIn(list_cases()),
                         [](const testing::TestParamInfo<list_case>& p) { return p.param.name; });

// Which services make a device a hub: the fourteen hub services, compared
// without regard to case, are left out without include_hubs and, with it,
// kept only when the identifier has a VID part (root hubs have none);
// "usbccgp" is the composite parent, kept without a VID part; names close to
// a hub's are ordinary drivers.
TEST_F(DeviceList, HubServicesInAnyCase) {
  enum kind { hub, composite_parent, other };
  struct service_case {
    const char* service;
    kind is;
  };
  // The entries after "vhhub" test the comparison. Four are hub names in other cases; "usbhub2",
  // "usbhu" and "ausbhub" differ by a digit, a missing letter and a prefix, so matching only part
  // of the name would fail.
  const service_case services[] = {
      {"usbhub", hub},   {"usbhub3", hub},   {"usb3hub", hub},   {"nusb3hub", hub},  {"rusb3hub", hub},
      {"flxhcih", hub},  {"tihub3", hub},    {"etronhub3", hub}, {"viahub3", hub},   {"asmthub3", hub},
      {"iusb3hub", hub}, {"vusb3hub", hub},  {"amdhub30", hub},  {"vhhub", hub},     {"USBHUB3", hub},
      {"UsbHub", hub},   {"FlxHcIh", hub},   {"AMDHUB30", hub},  {"usbhub2", other}, {"usbhu", other},
      {"ausbhub", other}, {"usbccgp", composite_parent},
  };
  json devices = json::array();
  std::vector<listed> without_hubs, with_hubs;
  std::uint16_t pid = 0;
  // Each service is put on two devices, one with a VID part and one named like a root hub, and
  // both expected lists are built in the same pass to keep the tree's order.
  for (const service_case& s : services) {
    char id[64];
    // The number is raised here and then used for the root identifier and the expected pid, so the
    // three agree; the tenth device has PID_000A.
    std::snprintf(id, sizeof id, "USB\\VID_1234&PID_%04X", ++pid);
    const std::string root_id = "USB\\ROOT_HUB\\" + std::to_string(pid);
    const std::string suffix = s.is == composite_parent ? " (Composite Parent)" : "";
    devices.push_back(driven(std::string(id) + "\\1", id, s.service, version("1.0"), {{"device_desc", s.service}}));
    devices.push_back(driven(root_id, "USB\\ROOT_HUB", s.service, version("1.0"), {{"device_desc", s.service}}));
    listed with_vid = plain_listed(std::string(id) + "\\1", s.service + suffix, 0x1234, pid);
    listed root = plain_listed(root_id, s.service + suffix, 0, 0);
    for (listed* d : {&with_vid, &root}) {
      d->driver = s.service;
      d->driver_version = 0x10000;
    }
    // Only ordinary drivers go in: without include_hubs the composite parent is left out just like
    // the hubs.
    if (s.is == other) without_hubs.insert(without_hubs.end(), {with_vid, root});
    with_hubs.push_back(with_vid);
    // Ordinary drivers and the composite parent are kept without a VID part; a hub is not.
    if (s.is != hub) with_hubs.push_back(root);
  }
  configure({{"devices", devices}});
  for (bool include_hubs : {false, true}) {
    SCOPED_TRACE(include_hubs ? "include_hubs" : "no include_hubs");
    // all_devices is set in both rounds because each device here has a driver and would be skipped
    // without it.
    tarn_list_options options{1, include_hubs, 0};
    listing l = list_devices(&options, LOG_WARNING);
    EXPECT_EQ(l.result, TARN_SUCCESS);
    EXPECT_EQ(l.devices, include_hubs ? with_hubs : without_hubs);
  }
}

// The whole log of one call, every line at its level.
TEST_F(DeviceList, LogsEveryStepAtItsLevel) {
  configure({{"devices", json::array({
                             mixed_tree()[0],  // root hub: dropped after its identifier is read
                             mixed_tree()[3],  // composite interface with a driver
                             plain("USB\\VID_0001&PID_0001\\1"),
                             json{{"instance_id", "USB\\VID_0002&PID_0002\\1"}, {"service", "WinUSB"}},
                         })}});
  tarn_list_options options{1, 1, 0};
  listing l = list_devices(&options);
  EXPECT_EQ(l.result, TARN_SUCCESS);
  // The root hub takes number 0 and logs its identifier but no description, as it is dropped in
  // between. The next device is still number 1, so the number in parentheses counts dropped
  // devices too. The driverless device has no driver version line, while WinUSB, which has a
  // service but no driver key, gets the warning.
  EXPECT_EQ(l.err,
            "libtarn:debug [tarn_create_list] Hardware ID: USB\\ROOT_HUB30&VID8086&PIDA36D&REV0010\n"
            "libtarn:debug [tarn_create_list] Driver version: 10.0.19041.1\n"
            "libtarn:debug [tarn_create_list] USBHUB3 USB device (0): USB\\ROOT_HUB30\\4&2B7E8D5C&0&0\n"
            "libtarn:debug [tarn_create_list] Hardware ID: USB\\VID_046D&PID_C52B&REV_1211&MI_00\n"
            "libtarn:debug [tarn_create_list] Driver version: 10.0.19041.1\n"
            "libtarn:debug [tarn_create_list] HidUsb USB device (1): USB\\VID_046D&PID_C52B&MI_00\\7&2C4B5A69&0&0000\n"
            "libtarn:debug [tarn_create_list] Device description: 'USB Receiver (Interface 0)'\n"
            "libtarn:debug [tarn_create_list] Hardware ID: USB\\VID_0001&PID_0001\n"
            "libtarn:debug [tarn_create_list] Driverless USB device (2): USB\\VID_0001&PID_0001\\1\n"
            "libtarn:debug [tarn_create_list] Could not read device description for 2: [0x0000000D] The data is "
            "invalid.\n"
            "libtarn:debug [tarn_create_list] Device description: 'Unknown Device #1'\n"
            "libtarn:error [tarn_create_list] Could not get hardware ID\n"
            "libtarn:warning [tarn_create_list] Could not read driver version\n"
            "libtarn:debug [tarn_create_list] WinUSB USB device (3): USB\\VID_0002&PID_0002\\1\n"
            "libtarn:debug [tarn_create_list] Could not read device description for 3: [0x0000000D] The data is "
            "invalid.\n"
            "libtarn:debug [tarn_create_list] Device description: 'Unknown Device #2'\n");
  EXPECT_EQ(l.out, "");

  // The front end's threshold keeps only warnings and errors.
  l = list_devices(&options, LOG_WARNING);
  // Both lines come from the WinUSB device, which has neither a hardware ID nor a driver key.
  EXPECT_EQ(l.err,
            "libtarn:error [tarn_create_list] Could not get hardware ID\n"
            "libtarn:warning [tarn_create_list] Could not read driver version\n");
}

// Calls no configure(), so it depends on the fixture's default machine. With null options only its
// driverless devices appear: the composite interface first, then the controller.
TEST_F(DeviceList, DefaultMachineListsTheFrontEndsDefaultDevice) {
  listing l = list_devices(nullptr);
  ASSERT_EQ(l.result, TARN_SUCCESS);
  // Asserted, because the lines below index into the vector.
  ASSERT_EQ(l.devices.size(), 2u);
  EXPECT_EQ(l.devices[0].desc, "USB Receiver (Interface 1)");
  EXPECT_EQ(l.devices[1].vid, 0x045E);
  EXPECT_EQ(l.devices[1].pid, 0x0289);
  EXPECT_EQ(l.devices[1].driver, std::nullopt);
}

TEST_F(DeviceList, MissingConfigurationManagerFunctionIsAResourceError) {
  // The function can be missing from a loaded library, or the library itself can be missing; both
  // must end in the same error. The second patch sets missing_functions to null, so that it tests
  // the missing library alone.
  for (const json& modules : {json{{"missing_functions", {{"cfgmgr32", {"CM_Get_Device_IDA"}}}}},
                              json{{"missing", {"cfgmgr32.dll"}}, {"missing_functions", nullptr}}}) {
    configure({{"modules", modules}});
    listing l = list_devices(nullptr, LOG_WARNING);
    EXPECT_EQ(l.result, TARN_ERR_RESOURCE);
    EXPECT_TRUE(l.devices.empty());
    // The message ends in two newlines, and the comparison includes the empty line.
    EXPECT_EQ(l.err, "libtarn:error [tarn_create_list] Unable to locate CM_Get_Device_IDA() in Cfgmgr32\n\n");
  }
}

TEST_F(DeviceList, UnopenableDeviceSetMeansNoDevice) {
  // Makes the call that opens the device set fail. The result is the same as for a machine without
  // USB devices, and nothing is logged even at debug level.
  configure({{"faults", {{"SetupDiGetClassDevsA", ERROR_INVALID_DATA}}}});
  listing l = list_devices(nullptr, LOG_DEBUG);
  EXPECT_EQ(l.result, TARN_ERR_NO_DEVICE);
  EXPECT_TRUE(l.devices.empty());
  EXPECT_EQ(l.err, "");
}

TEST_F(DeviceList, OlderThanWindows7IsRefusedAndTheHeadLeftAlone) {
  configure({{"windows", {{"major", 6}, {"minor", 0}, {"build", 6002}}}});
  // An earlier test may have left a detected version behind; -1 makes the call detect this
  // machine's.
  windows_version = -1;
  tarn_device sentinel{};
  // Calls tarn_create_list() directly, because list_devices() reports a head that was not set as a
  // failure.
  tarn_device* head = &sentinel;
  testing::internal::CaptureStderr();
  EXPECT_EQ(tarn_create_list(&head, nullptr), TARN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "libtarn:error [tarn_create_list] This version of Windows is no longer supported\n");
  EXPECT_EQ(head, &sentinel);
  // This fixture's teardown does not reset the version, so the refused one would otherwise stay
  // for later tests.
  windows_version = -1;
}

// A large tree, built and freed whole (the host-asan preset checks for leaks).
TEST_F(DeviceList, TwoThousandDevices) {
  json devices = json::array();
  for (int i = 0; i < 2000; ++i) {
    char id[64];
    // Number 1999 becomes VID_1007, PID_07CF and MI_CF. The interface number repeats after 256
    // devices, but the product ID and the last part hold the whole number, so each identifier is
    // unique.
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&MI_%02X\\7&%X&0&1", 0x1000 + i / 256, i, i % 256, i);
    devices.push_back(plain(id, {{"bus_reported_desc", "Device " + std::to_string(i)},
                                 {"compatible_ids", {"USB\\Class_FF"}},
                                 {"upper_filters", {"f" + std::to_string(i)}}}));
  }
  configure({{"devices", devices}});
  listing l = list_devices(nullptr, LOG_WARNING);
  ASSERT_EQ(l.result, TARN_SUCCESS);
  ASSERT_EQ(l.devices.size(), 2000u);
  // The first and last devices, and the step from 255 to 256, where the interface number returns
  // to 0 and the vendor ID goes from 0x1000 to 0x1001.
  for (int i : {0, 255, 256, 1999}) {
    SCOPED_TRACE(i);
    const listed& d = l.devices[static_cast<std::size_t>(i)];
    EXPECT_EQ(d.vid, 0x1000 + i / 256);
    EXPECT_EQ(d.pid, i);
    EXPECT_EQ(d.mi, i % 256);
    // The identifier gives the interface in hexadecimal and the suffix shows it in decimal: MI_CF
    // reads "Device 1999 (Interface 207)".
    EXPECT_EQ(d.desc, "Device " + std::to_string(i) + " (Interface " + std::to_string(i % 256) + ")");
    EXPECT_EQ(d.upper_filter, "f" + std::to_string(i));
  }
  EXPECT_EQ(l.err, "");
}

#endif

}  // namespace
