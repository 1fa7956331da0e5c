#pragma once
// The programs' messages are printf-style texts that must come out byte for byte.

#include <string>

namespace reel {

std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace reel
