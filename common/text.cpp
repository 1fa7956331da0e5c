// printf-style formatting into a std::string.

#include "common/text.hpp"

#include <cstdarg>
#include <cstdio>

namespace reel {

std::string strprintf(const char* format, ...) {
    // Nearly every message fits here, so it is formatted once instead of measured first.
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string text;
    if (size > 0 && static_cast<std::size_t>(size) < sizeof small) {
        text.assign(small, static_cast<std::size_t>(size));
    } else if (size > 0) {
        text.resize(static_cast<std::size_t>(size) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(size));
    }
    va_end(again);
    return text;
}

} // namespace reel
