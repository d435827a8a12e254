#include "cli/device_table.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/win32.h"

namespace cli {

namespace {

const char* const column_names[] = {"VID:PID", "MI", "DRIVER", "DESCRIPTION", "HARDWARE ID"};
constexpr std::size_t column_count = sizeof column_names / sizeof column_names[0];

using row = std::vector<std::string>;

std::string version_text(std::uint64_t version) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(version >> 48 & 0xFFFF),
                static_cast<unsigned>(version >> 32 & 0xFFFF), static_cast<unsigned>(version >> 16 & 0xFFFF),
                static_cast<unsigned>(version & 0xFFFF));
  return text;
}

std::string text_or(const char* text, const char* absent) { return text && *text ? text : absent; }

}  // namespace

std::string driver_text(const tarn_device& d, const char* none) {
  if (!d.driver || !*d.driver) return none;
  std::string text = d.driver;
  if (d.driver_version) text.append(" ").append(version_text(d.driver_version));
  return text;
}

bool same_device(const tarn_device& wanted, const tarn_device& listed) {
  return listed.vid == wanted.vid && listed.pid == wanted.pid && listed.mi == wanted.mi &&
         listed.is_composite == wanted.is_composite;
}

namespace {

row row_of(const tarn_device& d) {
  char ids[16];
  std::snprintf(ids, sizeof ids, "%04X:%04X", d.vid, d.pid);
  char mi[8] = "-";
  if (d.is_composite) std::snprintf(mi, sizeof mi, "%u", static_cast<unsigned>(d.mi));
  // Composite parents carry their mark in the description already.
  const std::string driver = driver_text(d, "(none)");
  const std::string desc = d.desc ? d.desc : "";
  return {ids, mi, driver, desc + (d.is_hub ? " (Hub)" : ""), text_or(d.hardware_id, "")};
}

// Characters, not bytes: a UTF-8 continuation byte takes no column.
std::size_t width_of(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// Columns are as wide as their widest cell; the last one is not padded.
void print_row(std::FILE* out, const row& cells, const std::vector<std::size_t>& widths) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    line += cells[i];
    if (i + 1 < cells.size()) line.append(widths[i] - width_of(cells[i]) + 2, ' ');
  }
  std::fprintf(out, "%s\n", line.c_str());
}

nlohmann::ordered_json object_of(const tarn_device& d) {
  auto text = [](const char* t) { return t ? nlohmann::ordered_json(t) : nlohmann::ordered_json(nullptr); };
  nlohmann::ordered_json o;
  o["vid"] = d.vid;
  o["pid"] = d.pid;
  o["mi"] = d.is_composite ? nlohmann::ordered_json(d.mi) : nlohmann::ordered_json(nullptr);
  o["is_composite"] = d.is_composite != 0;
  o["desc"] = text(d.desc);
  o["driver"] = text(d.driver);
  o["device_id"] = text(d.device_id);
  o["hardware_id"] = text(d.hardware_id);
  o["driver_version"] = d.driver_version ? nlohmann::ordered_json(version_text(d.driver_version))
                                         : nlohmann::ordered_json(nullptr);
  o["is_hub"] = d.is_hub != 0;
  return o;
}

}  // namespace

void print_device_table(std::FILE* out, const tarn_device* list) {
  std::vector<row> rows{row(column_names, column_names + column_count)};
  for (const tarn_device* d = list; d; d = d->next) rows.push_back(row_of(*d));
  std::vector<std::size_t> widths(column_count, 0);
  for (const row& r : rows)
    for (std::size_t i = 0; i < column_count; ++i) widths[i] = std::max(widths[i], width_of(r[i]));
  for (const row& r : rows) print_row(out, r, widths);
}

void print_device_json(std::FILE* out, const tarn_device* list) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const tarn_device* d = list; d; d = d->next) array.push_back(object_of(*d));
  // Texts the system gave that are no valid UTF-8 are shown with U+FFFD
  // rather than refused.
  std::string text = array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::fprintf(out, "%s\n", text.c_str());
}

int create_list_waiting(tarn_device** list, tarn_list_options* options) {
  // Two seconds: a listing of thousands of devices takes a fraction of one.
  constexpr int tries = 20;
  constexpr DWORD pause_ms = 100;
  int r = tarn_create_list(list, options);
  for (int i = 1; i < tries && r == TARN_ERR_BUSY; ++i) {
    Sleep(pause_ms);
    r = tarn_create_list(list, options);
  }
  return r;
}

int list_devices(std::FILE* out, tarn_list_options options, bool json) {
  options.all_devices = 1;
  options.include_hubs = 1;
  tarn_device* list = nullptr;
  int r = create_list_waiting(&list, &options);
  // A machine without USB devices lists nothing, which is no failure.
  if (r != TARN_SUCCESS && r != TARN_ERR_NO_DEVICE) return r;
  if (json) print_device_json(out, list);
  else print_device_table(out, list);
  tarn_destroy_list(list);
  return TARN_SUCCESS;
}

}  // namespace cli
