#include "core/clock.h"

#include <chrono>
#include <thread>

#include "core/machine.h"

namespace emu {

double clock_speed() {
  double speed = machine().get<double>("/clock/speed", 1.0);
  if (!(speed > 0)) machine().config_error("/clock/speed", "a number above 0 was expected");
  return speed;
}

std::uint64_t clock_ms() {
  auto real = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch());
  // At speed 600, 500 real milliseconds count as 300000 machine milliseconds, which is five
  // minutes.
  return static_cast<std::uint64_t>(real.count() * clock_speed());
}

void sleep_ms(std::uint64_t machine_ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(machine_ms / clock_speed()));
}

}  // namespace emu
