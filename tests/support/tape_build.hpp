#pragma once
// Builds TAP tapes in code, so that a test shows the very blocks it feeds a program.

#include "tests/support/support.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace reel::test {

// A block with a correct checksum.
inline Bytes tap_block(std::uint8_t flag, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    // Sized up front: GCC 12 warns wrongly about inserting into a short vector.
    Bytes out(length + 2);
    out[0] = static_cast<std::uint8_t>(length & 0xFF);
    out[1] = static_cast<std::uint8_t>(length >> 8);
    out[2] = flag;
    std::uint8_t sum = flag;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out[3 + i] = payload[i];
        sum ^= payload[i];
    }
    out.back() = sum;
    return out;
}

// The 17 header bytes; the name is padded with spaces to ten characters.
inline Bytes tap_header_payload(std::uint8_t type, const std::string& name,
                                std::uint16_t data_length, std::uint16_t param1,
                                std::uint16_t param2) {
    Bytes out{type};
    for (std::size_t i = 0; i < 10; ++i) {
        out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ');
    }
    for (const std::uint16_t word : {data_length, param1, param2}) {
        out.push_back(static_cast<std::uint8_t>(word & 0xFF));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    return out;
}

inline Bytes tap_header(std::uint8_t type, const std::string& name, std::uint16_t data_length,
                        std::uint16_t param1 = 0, std::uint16_t param2 = 0) {
    return tap_block(0x00, tap_header_payload(type, name, data_length, param1, param2));
}

// A header block and its data block (flag 0xFF) for `data`.
inline Bytes tap_file(std::uint8_t type, const std::string& name, const Bytes& data,
                      std::uint16_t param1 = 0, std::uint16_t param2 = 0) {
    Bytes out = tap_header(type, name, static_cast<std::uint16_t>(data.size()), param1, param2);
    const Bytes body = tap_block(0xFF, data);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Bytes that differ from one position to the next, so a misplaced byte shows.
inline Bytes pattern_bytes(std::size_t count, std::uint8_t salt = 0) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8) + salt);
    }
    return out;
}

// Custom loaders save their own "header" as a flag-0 block of another length than 19 and then
// their data; neither is a ROM file. Tapes shaped like real ones of that kind.
inline std::vector<std::pair<std::string, Bytes>> custom_loader_tapes() {
    const Bytes loader = tap_file(0, "loader", pattern_bytes(300, 1), 10, 300);
    return {
        // The smallest: "abc" under flag 0, then ten digits under 0xFF.
        {"three bytes under flag 0",
         concat({tap_block(0x00, {'a', 'b', 'c'}),
                 tap_block(0xFF, {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})})},
        {"a loader, a 34-byte block and a long one",
         concat({loader, tap_block(0x00, pattern_bytes(32, 2)),
                 tap_block(0xFF, pattern_bytes(41421, 3))})},
        {"its data under another flag, then an ordinary file",
         concat({tap_block(0x00, pattern_bytes(32, 4)), tap_block(0x5A, pattern_bytes(6912, 5)),
                 tap_file(3, "code", pattern_bytes(100, 6), 32768, 32768)})},
        {"two custom blocks in a row",
         concat({tap_block(0x00, pattern_bytes(32, 7)), tap_block(0x00, pattern_bytes(1000, 8)),
                 tap_block(0xFF, pattern_bytes(10, 9))})},
    };
}

// A tape with one of each thing a disk cannot keep as the tape has it, one a block: a type-4
// header, bodies longer and shorter than announced, a wrong checksum, a name ending in a zero
// byte, a header's data block under another flag than 0xFF, a name given twice and a header
// at the end of the tape.
inline Bytes lossy_tape() {
    Bytes bad_sum = tap_block(0xFF, {1, 2, 3});
    bad_sum.back() ^= 0x5A;
    return concat({tap_file(4, "four", {1, 2, 3}),                          // blocks 1, 2
                   tap_header(3, "long", 2), tap_block(0xFF, {1, 2, 3, 4}), // 3, 4
                   tap_header(3, "short", 5), tap_block(0xFF, {1, 2}),      // 5, 6
                   bad_sum,                                                 // 7
                   tap_file(3, std::string("ab\0", 3), {9}),                // 8, 9
                   tap_header(3, "flag", 1), tap_block(0x42, {7}),          // 10, 11
                   tap_file(4, "four", {4}),                                // 12, 13
                   tap_header(0, "end", 1)});                               // 14
}

// What every disk changes of lossy_tape(), as the converters and reelinfo say it.
inline std::vector<std::string> lossy_tape_changes() {
    return {
        "block 4: its header announces 2 bytes but it holds 4; the last 2 are not stored",
        "block 6: its header announces 5 bytes but it holds 2; the file takes 3 bytes from beyond "
        "the block",
        "block 7: the checksum byte is 0xA5, the block's bytes give 0xFF; a disk stores it as "
        "read, "
        "a tape made from the disk gets a right one",
    };
}

// The warning lines a converter prints for `lines` about `tape`.
inline std::string warning_lines(const std::string& program, const std::string& tape,
                                 const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += program + ": warning: " + tape + ": " + line + "\n";
    }
    return out;
}

} // namespace reel::test
