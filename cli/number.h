// Numbers on the command line convert as the C runtime's strtol/strtoul with
// base 0 do where long is 32 bits (Windows). Linux's long is 64 bits, so the
// tool carries its own conversion to behave alike on both.
#pragma once

#include <cstdint>

namespace cli {

// strtol(text, NULL, 0) with a 32-bit long: clamped to the 32-bit range.
int32_t to_long32(const char* text);

// strtoul(text, NULL, 0) with a 32-bit unsigned long: a leading "-" negates
// modulo 2^32 ("-1" is 0xFFFFFFFF); too large values clamp to 0xFFFFFFFF.
uint32_t to_ulong32(const char* text);

}  // namespace cli
