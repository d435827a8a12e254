// What --list prints for a device list: the table's columns and marks, and
// JSON that reads back to the records' own values whatever the texts hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/device_table.h"

namespace {

std::string printed(void (*print)(std::FILE*, const tarn_device*), const tarn_device* list) {
  std::FILE* out = std::tmpfile();
  print(out, list);
  std::string text(static_cast<std::size_t>(std::ftell(out)), '\0');
  std::rewind(out);
  std::size_t n = std::fread(text.data(), 1, text.size(), out);
  std::fclose(out);
  text.resize(n);
  return text;
}

// A hub, then a driverless interface whose description holds what JSON
// must escape.
struct two_devices {
  char hub_desc[16] = "Hub";
  char hub_driver[16] = "USBHUB3";
  char hub_id[32] = "USB\\VID_05E3&PID_0610\\5&1";
  char hub_hw[32] = "USB\\VID_05E3&PID_0610";
  char odd_desc[32] = "Say \"hi\"\t\x01 \xC3\xA9 (Interface 2)";
  char odd_id[40] = "USB\\VID_1234&PID_5678&MI_02\\7&1";
  char odd_hw[40] = "USB\\VID_1234&PID_5678&MI_02";
  tarn_device odd{};
  tarn_device hub{};
  two_devices() {
    hub = {&odd, 0x05E3, 0x0610, 0, 0, hub_desc, hub_driver, hub_id, hub_hw, nullptr, nullptr, 0x000A00004A610001, 1};
    odd = {nullptr, 0x1234, 0x5678, 1, 2, odd_desc, nullptr, odd_id, odd_hw, nullptr, nullptr, 0, 0};
  }
};

TEST(DeviceTable, ColumnsAlignAndHubsAreMarked) {
  two_devices d;
  EXPECT_EQ(printed(cli::print_device_table, &d.hub),
            "VID:PID    MI  DRIVER                DESCRIPTION                 HARDWARE ID\n"
            "05E3:0610  -   USBHUB3 10.0.19041.1  Hub (Hub)                   USB\\VID_05E3&PID_0610\n"
            "1234:5678  2   (none)                Say \"hi\"\t\x01 \xC3\xA9 (Interface 2)  USB\\VID_1234&PID_5678&MI_02\n");
}

TEST(DeviceTable, EmptyListIsTheHeadingAlone) {
  EXPECT_EQ(printed(cli::print_device_table, nullptr), "VID:PID  MI  DRIVER  DESCRIPTION  HARDWARE ID\n");
  EXPECT_EQ(printed(cli::print_device_json, nullptr), "[]\n");
}

TEST(DeviceTable, JsonReadsBackToTheRecords) {
  two_devices d;
  nlohmann::json got = nlohmann::json::parse(printed(cli::print_device_json, &d.hub));
  nlohmann::json want = nlohmann::json::parse(R"j([
    {"vid": 1507, "pid": 1552, "mi": null, "is_composite": false, "desc": "Hub", "driver": "USBHUB3",
     "device_id": "USB\\VID_05E3&PID_0610\\5&1", "hardware_id": "USB\\VID_05E3&PID_0610",
     "driver_version": "10.0.19041.1", "is_hub": true},
    {"vid": 4660, "pid": 22136, "mi": 2, "is_composite": true, "desc": "Say \"hi\"\t\u0001 \u00e9 (Interface 2)",
     "driver": null, "device_id": "USB\\VID_1234&PID_5678&MI_02\\7&1", "hardware_id": "USB\\VID_1234&PID_5678&MI_02",
     "driver_version": null, "is_hub": false}])j");
  EXPECT_EQ(got, want);
}

TEST(DeviceTable, JsonOfATextThatIsNoUtf8StaysJson) {
  two_devices d;
  d.odd.next = nullptr;
  char broken[] = "Bad \xFF byte";
  d.odd.desc = broken;
  nlohmann::json got = nlohmann::json::parse(printed(cli::print_device_json, &d.odd));
  EXPECT_EQ(got[0]["desc"], "Bad \xEF\xBF\xBD byte");
}

}  // namespace
