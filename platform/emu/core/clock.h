// The machine clock. It runs `clock.speed` times faster than real time, so a
// five-minute time-out can be tested in well under a second; it is shared by
// every process of the machine (it derives from the host's monotonic clock).
#pragma once

#include <cstdint>

namespace emu {

std::uint64_t clock_ms();
void sleep_ms(std::uint64_t machine_ms);
double clock_speed();

}  // namespace emu
