// Compiler-specific bits, kept in one place (the product also builds with MSVC).
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define TARN_PRINTF_FORMAT(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define TARN_PRINTF_FORMAT(fmt, first)
#endif
