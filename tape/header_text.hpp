#pragma once
// Spectrum names and tape-header fields as text for people, and names typed back in that text.

#include "tape/tape.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel::tape {

// A name in UTF-8, shown as the Spectrum shows it: 0x5E is an up arrow, 0x60 a pound sign,
// 0x7F a copyright sign and 0x80-0x8F the block graphics, each bit a quarter of the cell (bit 0
// top right, bit 1 top left, bit 2 bottom right, bit 3 bottom left). Any other byte outside
// 0x20-0x7E (user graphics, keyword tokens, control codes) is written as \xNN, and a backslash
// as \\, so that the text says which bytes it came from.
std::string spectrum_text(std::span<const std::uint8_t> bytes);

// The bytes a text in that form stands for, so that a name can be typed as it is shown: \\ and
// \xNN (either case of hex digits), the Spectrum's characters in Unicode, and any other byte as
// itself (so '^' and '`' also give 0x5E and 0x60).
std::vector<std::uint8_t> spectrum_bytes(std::string_view text);

// The file type of a header as a word: "Program", "Num array", "Chr array", "Bytes" or
// "Type N".
std::string type_text(std::uint8_t type);

// What the parameter words mean for the header's type: "line 10, program 60", "no autostart,
// program 60", "variable a", "variable a$", "start 32768", or both words for any other type.
std::string parameters_text(std::uint8_t type, std::uint16_t param1, std::uint16_t param2);

} // namespace reel::tape
