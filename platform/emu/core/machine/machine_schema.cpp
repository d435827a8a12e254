#include "core/machine/machine_schema.h"

#include <climits>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/files/reg_data.h"
#include "core/machine/machine.h"
#include "core/processes/security.h"

namespace emu {

// Named, as the emulation is compiled in batches of files.
namespace machine_schema {

using json = nlohmann::json;

// What is wrong with a value: what was expected, or "" when it is fine.
using Problem = std::function<std::string(const json& value, const std::string& at)>;

struct Rule {
  const char* pattern;  // a JSON pointer; "*" stands for every key or index
  Problem problem;
};

bool integer_in(const json& v, long long low, unsigned long long high) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned()) return v.get<unsigned long long>() <= high;
  long long n = v.get<long long>();
  return n >= low && (n < 0 || static_cast<unsigned long long>(n) <= high);
}

Problem integer(long long low, unsigned long long high) {
  return [low, high](const json& v, const std::string&) {
    return integer_in(v, low, high) ? std::string()
                                    : "a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                                          " was expected";
  };
}

const Problem dword = integer(0, 0xFFFFFFFFull);
const Problem word = integer(0, 0xFFFF);
const Problem byte = integer(0, 0xFF);
// Error codes and HRESULTs, written either way.
const Problem code32 = [](const json& v, const std::string&) {
  return integer_in(v, INT32_MIN, 0xFFFFFFFFull) ? std::string() : std::string("a 32-bit number was expected");
};

const Problem object = [](const json& v, const std::string&) {
  return v.is_object() ? std::string() : std::string("an object was expected");
};
const Problem text = [](const json& v, const std::string&) {
  return v.is_string() ? std::string() : std::string("a string was expected");
};
const Problem boolean = [](const json& v, const std::string&) {
  return v.is_boolean() ? std::string() : std::string("true or false was expected");
};
const Problem strings = [](const json& v, const std::string&) {
  if (v.is_array()) {
    bool all = true;
    for (const json& s : v) all = all && s.is_string();
    if (all) return std::string();
  }
  return std::string("a list of strings was expected");
};

Problem choice(std::initializer_list<const char*> names) {
  std::vector<std::string> allowed(names.begin(), names.end());
  return [allowed](const json& v, const std::string&) {
    for (const std::string& a : allowed)
      if (v.is_string() && v.get<std::string>() == a) return std::string();
    std::string out = "one of";
    for (std::size_t i = 0; i < allowed.size(); ++i) out += (i ? ", \"" : " \"") + allowed[i] + "\"";
    return out + " was expected";
  };
}

const Problem machine_type = [](const json& v, const std::string&) {
  if (integer_in(v, 0, 0xFFFF)) return std::string();
  if (v.is_string())
    for (const char* name : {"x86", "amd64", "arm64", "arm"})
      if (v.get<std::string>() == name) return std::string();
  return std::string("expected \"x86\", \"amd64\", \"arm64\", \"arm\" or a machine type number");
};

const Problem above_zero = [](const json& v, const std::string&) {
  return v.is_number() && v.get<double>() > 0 ? std::string() : std::string("a number above 0 was expected");
};

const Problem rect = [](const json& v, const std::string&) {
  bool ok = v.is_array() && v.size() == 4;
  if (ok)
    for (const json& n : v) ok = ok && integer_in(n, LONG_MIN, LONG_MAX);
  return ok ? std::string() : std::string("four numbers (left, top, right, bottom) were expected");
};

const Problem sid = [](const json& v, const std::string&) {
  sid_bytes parsed;
  return v.is_string() && parse_sid(v.get<std::string>(), &parsed) ? std::string()
                                                                    : std::string("a SID string was expected");
};

const Problem guid = [](const json& v, const std::string&) {
  unsigned part[11] = {};
  char close = 0;
  std::string s = v.is_string() ? v.get<std::string>() : std::string();
  int n = std::sscanf(s.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%c", &part[0], &part[1], &part[2], &part[3],
                      &part[4], &part[5], &part[6], &part[7], &part[8], &part[9], &part[10], &close);
  return n == 12 && close == '}' && s.size() == 38
             ? std::string()
             : std::string("a GUID such as {36fc9e60-c465-11cf-8056-444553540000} was expected");
};

// A registry value, as the registry and the devices' driver keys hold it;
// its own reader ends the process when it is none.
const Problem registry_value = [](const json& v, const std::string& at) {
  reg_data_from_json(v, at);
  return std::string();
};

const Problem device = [](const json& v, const std::string&) {
  if (!v.is_object()) return std::string("a device object was expected");
  auto id = v.find("instance_id");
  return id != v.end() && id->is_string() && !id->get<std::string>().empty()
             ? std::string()
             : std::string("every device needs an \"instance_id\"");
};

const Problem driver_key = [](const json& v, const std::string&) {
  return v.is_object() && v.contains("name") && v.at("name").is_string()
             ? std::string()
             : std::string("an object with a \"name\" was expected");
};

const Problem pause_point = [](const json& v, const std::string&) {
  bool ok = v.is_object();
  for (const char* file : {"arrived", "release"})
    ok = ok && v.contains(file) && v.at(file).is_string() && !v.at(file).get<std::string>().empty();
  return ok ? std::string() : std::string("\"arrived\" and \"release\" files are needed");
};

const Problem pending_installation = [](const json& v, const std::string&) {
  return (v.is_string() && v.get<std::string>() == "always") || integer_in(v, 0, ULLONG_MAX)
             ? std::string()
             : std::string("expected \"always\" or a number of milliseconds");
};

// Every key the emulation reads, a level before the keys below it. The
// readers (docs/emulated-machine.md) take nothing these rules refuse.
const std::vector<Rule>& rules() {
  static const std::vector<Rule> all = {
      {"/windows", object},
      {"/windows/major", dword},
      {"/windows/minor", dword},
      {"/windows/build", dword},
      {"/windows/platform_id", dword},
      {"/windows/true_major", dword},
      {"/windows/true_minor", dword},
      {"/windows/true_build", dword},
      {"/windows/csd_version", text},
      {"/windows/service_pack_major", word},
      {"/windows/service_pack_minor", word},
      {"/windows/suite_mask", word},
      {"/windows/product_type", byte},
      {"/windows/get_version_ex_fails", choice({"never", "extended", "always"})},
      {"/machine", object},
      {"/machine/native", machine_type},
      {"/machine/process", machine_type},
      {"/machine/ansi_code_page", dword},
      {"/modules", object},
      {"/modules/missing", strings},
      {"/modules/missing_functions", object},
      {"/modules/missing_functions/*", strings},
      {"/user", object},
      {"/user/name", text},
      {"/user/sid", sid},
      {"/user/elevated", boolean},
      {"/elevation_prompt", choice({"accept", "decline"})},
      {"/message_box", object},
      {"/message_box/answer",
       choice({"ok", "cancel", "yes", "no", "abort", "retry", "ignore", "tryagain", "continue"})},
      {"/test_signing", boolean},
      {"/timezone_offset_minutes", integer(INT_MIN, INT_MAX)},
      {"/console", object},
      {"/console/window", boolean},
      {"/console/title", text},
      {"/console/rect", rect},
      {"/desktop", object},
      {"/desktop/security_prompt", object},
      {"/desktop/security_prompt/open", boolean},
      {"/desktop/security_prompt/close_after_ms", integer(LLONG_MIN, LLONG_MAX)},
      {"/desktop/security_prompt/rect", rect},
      {"/environment", object},
      {"/environment/*", text},
      {"/clock", object},
      {"/clock/speed", above_zero},
      {"/clock/date_offset_days", integer(-100000, 100000)},
      {"/clock/speed_of", object},
      {"/clock/speed_of/*", above_zero},
      {"/clock/fast_while_held", text},
      {"/programs", object},
      {"/programs/*", object},
      {"/programs/*/output", strings},
      {"/programs/*/print_arguments", boolean},
      {"/programs/*/exit_code", code32},
      {"/programs/*/run", text},
      {"/setup", object},
      {"/setup/pending_installation", pending_installation},
      {"/devices",
       [](const json& v, const std::string&) {
         return v.is_array() ? std::string() : std::string("an array of devices was expected");
       }},
      {"/devices/*", device},
      {"/devices/*/present", boolean},
      {"/devices/*/hardware_ids", strings},
      {"/devices/*/compatible_ids", strings},
      {"/devices/*/upper_filters", strings},
      {"/devices/*/lower_filters", strings},
      {"/devices/*/service", text},
      {"/devices/*/device_desc", text},
      {"/devices/*/bus_reported_desc", text},
      {"/devices/*/manufacturer", text},
      {"/devices/*/friendly_name", text},
      {"/devices/*/class", text},
      {"/devices/*/class_guid", guid},
      {"/devices/*/config_flags", dword},
      {"/devices/*/reboot_required", boolean},
      {"/devices/*/driver_key", driver_key},
      {"/devices/*/driver_key/values", object},
      {"/devices/*/driver_key/values/*", registry_value},
      {"/registry", object},
      {"/registry/*",
       [](const json& v, const std::string&) {
         return v.is_object() ? std::string() : std::string("an object of values was expected");
       }},
      {"/registry/*/*", registry_value},
      {"/driver_signing", object},
      {"/driver_signing/prompt_ms", dword},
      {"/driver_signing/prompt_answer", choice({"install", "dont_install"})},
      {"/driver_signing/publisher_prompt_answer", choice({"install", "dont_install"})},
      {"/driver_signing/errors", object},
      {"/driver_signing/errors/*", code32},
      {"/faults", object},
      {"/faults/*", code32},
      {"/pause_points", object},
      {"/pause_points/*", pause_point},
  };
  return all;
}

std::vector<std::string> split(const char* pattern) {
  std::vector<std::string> parts;
  std::string p = pattern;
  for (std::size_t at = 1; at <= p.size();) {
    std::size_t next = p.find('/', at);
    if (next == std::string::npos) next = p.size();
    parts.push_back(p.substr(at, next - at));
    at = next + 1;
  }
  return parts;
}

// A key as a JSON pointer's part.
std::string escaped(const std::string& key) {
  std::string out;
  for (char c : key) out += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
  return out;
}

// Applies `rule` to every value its pattern names below `node`. A level
// that is not the kind the pattern goes through is left to the rule of
// that level.
void apply(const Machine& machine, const json& node, const std::vector<std::string>& parts, std::size_t i,
           const std::string& at, const Problem& problem) {
  if (i == parts.size()) {
    std::string wrong = problem(node, at);
    if (!wrong.empty()) machine.config_error(at, wrong);
    return;
  }
  if (parts[i] == "*") {
    if (node.is_object())
      for (auto it = node.begin(); it != node.end(); ++it)
        apply(machine, it.value(), parts, i + 1, at + "/" + escaped(it.key()), problem);
    else if (node.is_array())
      for (std::size_t n = 0; n < node.size(); ++n)
        apply(machine, node[n], parts, i + 1, at + "/" + std::to_string(n), problem);
    return;
  }
  if (!node.is_object()) return;
  auto it = node.find(parts[i]);
  if (it != node.end()) apply(machine, *it, parts, i + 1, at + "/" + parts[i], problem);
}

}  // namespace machine_schema

void check_machine_config(const Machine& machine) {
  using namespace machine_schema;
  for (const Rule& rule : rules()) apply(machine, machine.config(), split(rule.pattern), 0, "", rule.problem);
}

}  // namespace emu
