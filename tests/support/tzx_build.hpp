#pragma once
// Builds TZX files in code, one function per block type, field by field as the format lays
// them out, so that a test shows the very blocks it feeds a reader. Filler bytes are never zero,
// so a reader that frames a block wrongly lands on bytes that do not look like a block end.

#include "tests/support/tape_build.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace reel::test::tzx {

// `value` as `width` little-endian bytes.
inline Bytes le(std::uint32_t value, std::size_t width) {
    Bytes out;
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

inline Bytes filler(std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(0x80 | (i * 7));
    }
    return out;
}

inline Bytes header(std::uint8_t major = 1, std::uint8_t minor = 20) {
    return {'Z', 'X', 'T', 'a', 'p', 'e', '!', 0x1A, major, minor};
}

inline Bytes block(std::uint8_t id, std::initializer_list<Bytes> fields) {
    // Sized up front: GCC 12 warns wrongly about inserting into a one-byte vector.
    std::size_t size = 1;
    for (const Bytes& field : fields) {
        size += field.size();
    }
    Bytes out(size);
    out[0] = id;
    auto at = out.begin() + 1;
    for (const Bytes& field : fields) {
        at = std::copy(field.begin(), field.end(), at);
    }
    return out;
}

// A TAP block as tap_block() builds it (length word, flag, payload, checksum).
inline Bytes standard(const Bytes& tap_block, std::uint16_t pause = 1000) {
    return block(0x10, {le(pause, 2), tap_block});
}

// `data` is flag to checksum.
inline Bytes turbo(const Bytes& data, std::uint8_t used_bits = 8) {
    return block(0x11, {le(2168, 2),
                        le(667, 2),
                        le(735, 2),
                        le(855, 2),
                        le(1710, 2),
                        le(3223, 2),
                        {used_bits},
                        le(1000, 2),
                        le(static_cast<std::uint32_t>(data.size()), 3),
                        data});
}

inline Bytes pure_data(const Bytes& data, std::uint8_t used_bits = 8) {
    return block(0x14, {le(855, 2),
                        le(1710, 2),
                        {used_bits},
                        le(1000, 2),
                        le(static_cast<std::uint32_t>(data.size()), 3),
                        data});
}

inline Bytes pure_tone() {
    return block(0x12, {le(2168, 2), le(3223, 2)});
}

inline Bytes pulses(std::uint8_t count) {
    return block(0x13, {{count}, filler(2 * count)});
}

inline Bytes direct_recording(std::uint32_t samples) {
    return block(0x15, {le(79, 2), le(1000, 2), {8}, le(samples, 3), filler(samples)});
}

// 0x16 and 0x17: a DWORD that counts the bytes after itself.
inline Bytes c64_data(std::uint8_t id, std::uint32_t count) {
    return block(id, {le(count, 4), filler(count)});
}

inline Bytes csw(std::uint32_t count) {
    return block(0x18,
                 {le(count + 10, 4), le(1000, 2), le(44100, 3), {1}, le(count, 4), filler(count)});
}

// Only data symbols, of a two-symbol alphabet (one bit each) of two-pulse symbols.
inline Bytes generalized(std::uint32_t symbols) {
    const Bytes alphabet = concat({{0}, le(855, 2), le(855, 2), {0}, le(1710, 2), le(1710, 2)});
    const Bytes fields = concat({le(1000, 2),
                                 le(0, 4),
                                 {0},
                                 {0},
                                 le(symbols, 4),
                                 {2},
                                 {2},
                                 alphabet,
                                 filler((symbols + 7) / 8)});
    return block(0x19, {le(static_cast<std::uint32_t>(fields.size()), 4), fields});
}

inline Bytes pause(std::uint16_t ms) {
    return block(0x20, {le(ms, 2)});
}

inline Bytes text_field(std::string_view text) {
    Bytes out(text.size() + 1);
    out[0] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), out.begin() + 1);
    return out;
}

inline Bytes group_start(const std::string& name) {
    return block(0x21, {text_field(name)});
}

inline Bytes group_end() {
    return block(0x22, {});
}

inline Bytes jump(std::int16_t relative) {
    return block(0x23, {le(static_cast<std::uint16_t>(relative), 2)});
}

inline Bytes loop_start(std::uint16_t repetitions) {
    return block(0x24, {le(repetitions, 2)});
}

inline Bytes loop_end() {
    return block(0x25, {});
}

// Each call names a block relative to this one.
inline Bytes call_sequence(std::initializer_list<std::int16_t> calls) {
    Bytes offsets;
    for (const std::int16_t call : calls) {
        offsets = concat({offsets, le(static_cast<std::uint16_t>(call), 2)});
    }
    return block(0x26, {le(static_cast<std::uint32_t>(calls.size()), 2), offsets});
}

inline Bytes return_from_sequence() {
    return block(0x27, {});
}

// Each selection: a relative offset word and a description.
inline Bytes select(const std::string& description) {
    const Bytes entry = concat({le(1, 2), text_field(description)});
    return block(0x28, {le(static_cast<std::uint32_t>(entry.size() + 1), 2), {1}, entry});
}

inline Bytes stop_if_48k() {
    return block(0x2A, {le(0, 4)});
}

inline Bytes signal_level(std::uint8_t level) {
    return block(0x2B, {le(1, 4), {level}});
}

inline Bytes text(const std::string& text) {
    return block(0x30, {text_field(text)});
}

inline Bytes message(const std::string& text) {
    return block(0x31, {{5}, text_field(text)});
}

inline Bytes archive_info(const std::string& title) {
    const Bytes entry = concat({{0x00}, text_field(title)});
    return block(0x32, {le(static_cast<std::uint32_t>(entry.size() + 1), 2), {1}, entry});
}

// Each entry a machine (type 0) of its index that the tape runs on (support value 1).
inline Bytes hardware(std::uint8_t entries) {
    Bytes list;
    for (std::uint8_t i = 0; i < entries; ++i) {
        list = concat({list, {0, i, 1}});
    }
    return block(0x33, {{entries}, list});
}

inline Bytes emulation_info() {
    return block(0x34, {filler(8)});
}

inline Bytes custom_info(std::uint32_t count) {
    return block(0x35, {filler(16), le(count, 4), filler(count)});
}

inline Bytes snapshot(std::uint32_t count) {
    return block(0x40, {{0}, le(count, 3), filler(count)});
}

// The header of another TZX file appended to this one.
inline Bytes glue() {
    return block(0x5A, {{'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}});
}

// An ID the format has not defined, framed as every block added after version 1.0 is.
inline Bytes unknown(std::uint8_t id, std::uint32_t count) {
    return block(id, {le(count, 4), filler(count)});
}

} // namespace reel::test::tzx
