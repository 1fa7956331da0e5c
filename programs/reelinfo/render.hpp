#pragma once
// Text for people from the bytes of Spectrum names, MS-DOS time stamps and file paths.

#include "tape/header_text.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace reel::info {

// Names as the Spectrum shows them (tape/header_text.hpp).
using tape::spectrum_text;

// An MS-DOS time and date word pair as "YYYY-MM-DD HH:MM:SS". A field out of its range (month
// 13, second 60, ...) is written in hex (0x0D) instead.
std::string dos_date_time(std::uint16_t time, std::uint16_t date);

// `bytes` when they are valid UTF-8; otherwise with every byte that is not part of a valid
// sequence replaced by U+FFFD.
std::string valid_utf8(const std::string& bytes);

// A file path as the table shows it: valid_utf8, with every control character (C0, DEL, and C1
// as U+0080 to U+009F) written as the \xNN of its bytes, so that no path can move the cursor or
// forge a line.
std::string path_text(const std::string& path);

} // namespace reel::info
