// tarn_create_list and tarn_destroy_list on emulated machines of 250 to 4000
// USB devices: the cost should grow linearly with the number of devices
// (the reported complexity, "O(N)", and its RMS). The front end's --list
// (table and JSON, printed to /dev/null) beside the same enumeration at 2000
// devices: what printing adds to the library's own work.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/device_table.h"
#include "core/machine/machine.h"
#include "libtarn/libtarn.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A tree like a busy machine's: composite devices with a driven and a
// driverless interface, driven hubs, driverless devices with and without a
// bus-reported description.
json devices(int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i) {
    char id[96];
    char hw[96];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X&MI_%02X\\7&%X&0&%04X", 0x1000 + i % 97, i, i % 4, i, i);
    std::snprintf(hw, sizeof hw, "USB\\VID_%04X&PID_%04X&REV_0100&MI_%02X", 0x1000 + i % 97, i, i % 4);
    json d = {{"instance_id", id},
              {"hardware_ids", {hw, std::string(hw).substr(0, 21)}},
              {"compatible_ids", {"USB\\Class_FF&SubClass_00&Prot_00", "USB\\Class_FF"}},
              {"config_flags", 0}};
    if (i % 3 == 0) {
      d["service"] = i % 2 ? "usbhub3" : "HidUsb";
      d["driver_key"] = {{"name", "{36fc9e60-c465-11cf-8056-444553540000}\\" + std::to_string(i)},
                         {"values", {{"DriverVersion", "10.0.19041.1"}}}};
      d["device_desc"] = "USB Input Device";
    }
    if (i % 5 != 0) d["bus_reported_desc"] = "Bench device " + std::to_string(i) + "   ";
    list.push_back(d);
  }
  return list;
}

// One machine root per size, selected for this process.
class machine_root {
 public:
  explicit machine_root(int count)
      : root_(fs::temp_directory_path() / ("tarn-bench-devices-" + std::to_string(count))) {
    emu::write_machine(root_, {{"devices", devices(count)}});
    ::setenv("TARN_EMU_ROOT", root_.c_str(), 1);
    emu::reload_machine();
  }
  ~machine_root() {
    ::unsetenv("TARN_EMU_ROOT");
    emu::reload_machine();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

void create_and_destroy(benchmark::State& state, tarn_list_options options) {
  const int count = static_cast<int>(state.range(0));
  machine_root machine(count);
  tarn_set_log_level(LOG_NONE);
  std::size_t listed = 0;
  for (auto _ : state) {
    tarn_device* list = nullptr;
    int r = tarn_create_list(&list, &options);
    if (r != TARN_SUCCESS) {
      state.SkipWithError(tarn_strerror(r));
      break;
    }
    listed = 0;
    for (tarn_device* d = list; d; d = d->next) ++listed;
    tarn_destroy_list(list);
  }
  state.counters["listed"] = static_cast<double>(listed);
  state.SetComplexityN(count);
}

void BM_DeviceListOptionsNone(benchmark::State& state) { create_and_destroy(state, {0, 0, 0}); }
void BM_DeviceListAllThreeOptions(benchmark::State& state) { create_and_destroy(state, {1, 1, 1}); }

BENCHMARK(BM_DeviceListOptionsNone)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_DeviceListAllThreeOptions)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The whole of --list after the tool's start: the enumeration with the
// front end's options, then the table or the JSON written out.
void list_as_printed(benchmark::State& state, bool as_json) {
  const int count = static_cast<int>(state.range(0));
  machine_root machine(count);
  tarn_set_log_level(LOG_NONE);
  std::FILE* out = std::fopen("/dev/null", "w");
  for (auto _ : state) {
    int r = cli::list_devices(out, {1, 1, 1}, as_json);
    if (r != TARN_SUCCESS) {
      state.SkipWithError(tarn_strerror(r));
      break;
    }
  }
  std::fclose(out);
}

void BM_ListCommandTable(benchmark::State& state) { list_as_printed(state, false); }
void BM_ListCommandJson(benchmark::State& state) { list_as_printed(state, true); }

BENCHMARK(BM_ListCommandTable)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListCommandJson)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
