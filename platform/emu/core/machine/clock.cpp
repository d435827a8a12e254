#include "core/machine/clock.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "core/machine/machine.h"

namespace emu {

namespace {

double steady_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program's image name without its extension, in lower case: "tarn" for
// tarn and tarn.exe. A key of `clock.speed_of` is compared the same way.
const std::string& program_name() {
  static const std::string name = [] {
    std::error_code ec;
    std::string stem = std::filesystem::read_symlink("/proc/self/exe", ec).stem().string();
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return stem;
  }();
  return name;
}

double base_speed() {
  double speed = machine().get<double>("/clock/speed", 1.0);
  if (!(speed > 0)) machine().config_error("/clock/speed", "a number above 0 was expected");
  return speed;
}

double own_speed() {
  const nlohmann::json& config = machine().config();
  auto clock = config.find("clock");
  if (clock == config.end() || !clock->is_object()) return base_speed();
  auto of = clock->find("speed_of");
  if (of == clock->end() || !of->is_object()) return base_speed();
  for (auto it = of->begin(); it != of->end(); ++it) {
    std::string key = it.key();
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key.size() > 4 && key.compare(key.size() - 4, 4, ".exe") == 0) key.resize(key.size() - 4);
    if (key == program_name() && it->is_number() && it->get<double>() > 0) return it->get<double>();
  }
  return base_speed();
}

// When the pause point that switches the own speed on held its call, in
// host monotonic milliseconds: what its "arrived" file records.
struct HeldSpan {
  bool arrived = false;
  bool released = false;
  double from = 0, to = 0;
};

std::string switch_file() {
  std::string api = machine().get<std::string>("/clock/fast_while_held", "");
  if (api.empty()) return {};
  return machine().get<std::string>(("/pause_points/" + api + "/arrived").c_str(), "");
}

HeldSpan held_span(const std::string& file) {
  HeldSpan span;
  std::ifstream in(file);
  double from = 0, to = 0;
  if (!(in >> from)) return span;
  span.arrived = true;
  span.from = from;
  if (in >> to) {
    span.released = true;
    span.to = to;
  }
  return span;
}

struct Rate {
  double base = 1, own = 1;
  std::string file;  // empty: `own` holds all the time
};

Rate rate() {
  Rate r;
  r.base = base_speed();
  r.own = own_speed();
  if (r.own != r.base) r.file = switch_file();
  if (r.file.empty()) r.base = r.own;
  return r;
}

// A clock switched by a pause point never runs backwards, even when it
// learns of the release a little after it happened.
double never_back(double now) {
  static std::mutex lock;
  static std::uint64_t generation = 0;
  static double last = 0;
  std::lock_guard<std::mutex> guard(lock);
  if (generation != machine().generation()) {
    generation = machine().generation();
    last = 0;
  }
  last = std::max(last, now);
  return last;
}

}  // namespace

std::uint64_t machine_clock_ms() { return static_cast<std::uint64_t>(steady_ms() * base_speed()); }

namespace {

// This process's machine time, unrounded.
double machine_ms_now() {
  double now = steady_ms();
  Rate r = rate();
  if (r.file.empty()) return now * r.own;
  // The machine's speed, and the own speed for the time the call was held.
  double ms = now * r.base;
  HeldSpan span = held_span(r.file);
  if (span.arrived) {
    double end = span.released ? std::min(span.to, now) : now;
    if (end > span.from) ms += (r.own - r.base) * (end - span.from);
  }
  return never_back(ms);
}

}  // namespace

std::uint64_t clock_ms() { return static_cast<std::uint64_t>(machine_ms_now()); }

namespace {

double real_ns_for_exact(double machine_ms) {
  Rate r = rate();
  if (r.file.empty()) return machine_ms / r.own * 1e6;
  HeldSpan span = held_span(r.file);
  bool fast = span.arrived && !span.released;
  double ns = machine_ms / (fast ? r.own : r.base) * 1e6;
  // Until the span has ended the speed may change: look again within 5 ms.
  return span.released ? ns : std::min(ns, 5e6);
}

}  // namespace

double real_ns_for(std::uint64_t machine_ms) { return real_ns_for_exact(static_cast<double>(machine_ms)); }

void sleep_ms(std::uint64_t machine_ms) {
  if (machine_ms == 0) {
    std::this_thread::yield();
    return;
  }
  const double until = machine_ms_now() + static_cast<double>(machine_ms);
  for (double now = machine_ms_now(); now < until; now = machine_ms_now())
    std::this_thread::sleep_for(std::chrono::duration<double, std::nano>(real_ns_for_exact(until - now)));
}

}  // namespace emu
