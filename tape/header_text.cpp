// Spectrum names and header fields as text, and back.

#include "tape/header_text.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>

namespace reel::tape {

namespace {

// Characters 0x80-0x8F. The code's bits light the quarters top right (1), top left (2),
// bottom right (4) and bottom left (8), which is not the order of Unicode's quadrant blocks.
constexpr std::array<std::string_view, 16> kBlockGraphics = {
    " ", "▝", "▘", "▀", "▗", "▐", "▚", "▜", "▖", "▞", "▌", "▛", "▄", "▟", "▙", "█",
};

// The Spectrum's characters that differ from ASCII, other than the block graphics.
struct Special {
    std::uint8_t byte;
    std::string_view text;
};
constexpr std::array<Special, 4> kSpecials = {{
    {0x5C, "\\\\"},
    {0x5E, "↑"},
    {0x60, "£"},
    {0x7F, "©"},
}};

// The ROM takes a line number of 32768 or more for "no autostart".
constexpr std::uint16_t kNoAutostart = 32768;

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string spectrum_text(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        const auto special = std::find_if(kSpecials.begin(), kSpecials.end(),
                                          [b](const Special& s) { return s.byte == b; });
        if (special != kSpecials.end()) {
            out += special->text;
        } else if (b >= 0x20 && b < 0x7F) {
            out += static_cast<char>(b);
        } else if (b >= 0x80 && b <= 0x8F) {
            out += kBlockGraphics[b - 0x80];
        } else {
            out += strprintf("\\x%02X", b);
        }
    }
    return out;
}

std::vector<std::uint8_t> spectrum_bytes(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    while (!text.empty()) {
        if (text.size() >= 4 && text[0] == '\\' && (text[1] == 'x' || text[1] == 'X') &&
            hex_value(text[2]) >= 0 && hex_value(text[3]) >= 0) {
            bytes.push_back(
                static_cast<std::uint8_t>(hex_value(text[2]) * 16 + hex_value(text[3])));
            text.remove_prefix(4);
            continue;
        }
        const auto starts = [&text](std::string_view s) { return text.substr(0, s.size()) == s; };
        const auto special = std::find_if(kSpecials.begin(), kSpecials.end(),
                                          [&](const Special& s) { return starts(s.text); });
        if (special != kSpecials.end()) {
            bytes.push_back(special->byte);
            text.remove_prefix(special->text.size());
            continue;
        }
        // The graphics are looked for only where a byte above 0x7F starts, so that a plain
        // space stays a space.
        const auto graphic =
            static_cast<std::uint8_t>(text[0]) < 0x80
                ? kBlockGraphics.end()
                : std::find_if(kBlockGraphics.begin() + 1, kBlockGraphics.end(), starts);
        if (graphic != kBlockGraphics.end()) {
            bytes.push_back(static_cast<std::uint8_t>(0x80 + (graphic - kBlockGraphics.begin())));
            text.remove_prefix(graphic->size());
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>(text[0]));
        text.remove_prefix(1);
    }
    return bytes;
}

std::string type_text(std::uint8_t type) {
    switch (type) {
    case 0:
        return "Program";
    case 1:
        return "Num array";
    case 2:
        return "Chr array";
    case 3:
        return "Bytes";
    default:
        return strprintf("Type %u", type);
    }
}

std::string parameters_text(std::uint8_t type, std::uint16_t param1, std::uint16_t param2) {
    switch (type) {
    case 0:
        return (param1 < kNoAutostart ? strprintf("line %u", param1) : "no autostart") +
               strprintf(", program %u", param2);
    case 1:
    case 2: {
        // The array's letter sits in the low five bits of the high byte of the first parameter.
        // 0x7F, DEL as a byte, is the Spectrum's copyright sign, shown as names show it.
        const std::uint8_t letter = 0x60 | ((param1 >> 8) & 0x1F);
        return "variable " +
               (letter == 0x7F ? spectrum_text({&letter, 1}) : std::string(1, letter)) +
               (type == 2 ? "$" : "");
    }
    case 3:
        return strprintf("start %u", param1);
    default:
        return strprintf("params %u, %u", param1, param2);
    }
}

} // namespace reel::tape
