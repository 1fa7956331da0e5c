#pragma once
// The programs' messages are printf-style texts that must come out byte for byte.

#include <cstdio>
#include <string>

// MinGW formats with its own standard printf (%zu and all), which the compiler checks as GNU's.
#ifdef __MINGW_PRINTF_FORMAT
#define REEL_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define REEL_PRINTF_FORMAT printf
#endif

namespace reel {

std::string strprintf(const char* format, ...) __attribute__((format(REEL_PRINTF_FORMAT, 1, 2)));

} // namespace reel
