#pragma once
// Builds PZX files in code, one function per block, field by field as the format lays them out,
// so that a test shows the very blocks it feeds a reader.

#include "tests/support/tzx_build.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace reel::test::pzx {

using tzx::le;

// A block of a tag and its body; `size` overrides the size field the body would give.
inline Bytes block(std::string_view tag, const Bytes& body,
                   std::optional<std::uint32_t> size = std::nullopt) {
    Bytes out(tag.begin(), tag.end());
    const Bytes size_field = le(size.value_or(static_cast<std::uint32_t>(body.size())), 4);
    out.insert(out.end(), size_field.begin(), size_field.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The header block: a version, a title and tags with their values.
inline Bytes header(std::uint8_t major = 1, std::uint8_t minor = 0, std::string_view title = {},
                    std::vector<std::pair<std::string, std::string>> tags = {}) {
    Bytes body{major, minor};
    const auto text = [&body](std::string_view s) { body.insert(body.end(), s.begin(), s.end()); };
    if (!title.empty() || !tags.empty()) {
        text(title);
    }
    for (const auto& [key, value] : tags) {
        body.push_back(0);
        text(key);
        body.push_back(0);
        text(value);
    }
    return block("PZXT", body);
}

// Pulses given as runs of (count, length); a run of one is written as one word.
inline Bytes pulses(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> runs) {
    Bytes body;
    const auto word = [&body](std::uint32_t w) {
        body.push_back(static_cast<std::uint8_t>(w));
        body.push_back(static_cast<std::uint8_t>(w >> 8));
    };
    for (const auto& [count, length] : runs) {
        if (count > 1) {
            word(0x8000 | count);
        }
        if (length >= 0x8000) {
            word(0x8000 | length >> 16);
        }
        word(length & 0xFFFF);
    }
    return block("PULS", body);
}

// The ROM's pilot and syncs before a header (flag below 0x80) or a data block.
inline Bytes rom_lead_in(bool header) {
    return pulses({{header ? 8063 : 3223, 2168}, {1, 667}, {1, 735}});
}

struct Timing {
    std::uint16_t zero = 855;
    std::uint16_t one = 1710;
    std::uint16_t tail = 945;
};

// `data` is flag to checksum; `bits` overrides its bit count.
inline Bytes data(const Bytes& data, Timing timing = {},
                  std::optional<std::uint32_t> bits = std::nullopt) {
    return block(
        "DATA",
        concat({le(0x8000'0000u | bits.value_or(static_cast<std::uint32_t>(data.size() * 8)), 4),
                le(timing.tail, 2), Bytes{2, 2}, le(timing.zero, 2), le(timing.zero, 2),
                le(timing.one, 2), le(timing.one, 2), data}));
}

inline Bytes pause(std::uint32_t t_states = 3'500'000) {
    return block("PAUS", le(t_states, 4));
}

// A TAP block (length word first) as the ROM saves it.
inline Bytes rom_block(const Bytes& tap_block) {
    const Bytes body(tap_block.begin() + 2, tap_block.end());
    return concat({rom_lead_in(!body.empty() && body[0] < 0x80), data(body), pause()});
}

} // namespace reel::test::pzx
