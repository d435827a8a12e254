// The machine clock. It runs `clock.speed` times faster than real time, so a
// five-minute time-out can be tested in well under a second. Every process
// counts it from the same point (the host's monotonic clock), so processes
// at the same speed see the same machine time; a program named in
// `clock.speed_of` runs at a speed of its own, always or only while a call is
// held at the pause point `clock.fast_while_held` names.
#pragma once

#include <cstdint>

namespace emu {

std::uint64_t clock_ms();
void sleep_ms(std::uint64_t machine_ms);
// The real time in which `machine_ms` of this process's clock pass at its
// speed now; shorter while the speed may still change, so that a wait looks
// at the clock again soon.
double real_ns_for(std::uint64_t machine_ms);
// The machine's own clock at `clock.speed`, whatever this program's speed:
// for times that several processes compare.
std::uint64_t machine_clock_ms();

}  // namespace emu
