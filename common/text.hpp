#pragma once
// The programs' messages are printf-style texts that must come out byte for byte.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// MinGW formats with its own standard printf (%zu and all), which the compiler checks as GNU's.
#ifdef __MINGW_PRINTF_FORMAT
#define REEL_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define REEL_PRINTF_FORMAT printf
#endif

namespace reel {

std::string strprintf(const char* format, ...) __attribute__((format(REEL_PRINTF_FORMAT, 1, 2)));

// How many bytes of `text` from `at` (a byte of 0x80 or more) form the longest start of a valid
// UTF-8 sequence: its whole length when it is `complete`, fewer when it breaks off, 0 for a byte
// that starts none.
std::size_t utf8_prefix(std::string_view text, std::size_t at, bool& complete);

} // namespace reel
