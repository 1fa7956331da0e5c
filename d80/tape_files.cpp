// The pairing of tape files and D80 directory entries: type letters, names, fixed bytes.

#include "d80/tape_files.hpp"

#include <algorithm>

namespace reel::d80 {

std::uint8_t letter_for_tape_type(std::uint8_t type) {
    switch (type) {
    case 0:
        return 'P';
    case 1:
        return 'C';
    case 2:
        return 'N';
    default:
        return 'B';
    }
}

int tape_type_for_letter(std::uint8_t letter) {
    switch (letter) {
    case 'P':
        return 0;
    case 'C':
        return 1;
    case 'N':
        return 2;
    case 'B':
        return 3;
    case kHeaderlessLetter:
        return kHeaderlessType;
    default:
        return kNotExportableType;
    }
}

void trim_name_spaces(std::span<std::uint8_t, 10> name) {
    for (auto it = name.rbegin(); it != name.rend() && *it == ' '; ++it) {
        *it = 0;
    }
}

void pad_name_spaces(std::span<std::uint8_t, 10> name) {
    for (auto it = name.rbegin(); it != name.rend() && *it == 0; ++it) {
        *it = ' ';
    }
}

namespace {
D80DirEntry entry_with_fixed_bytes() {
    D80DirEntry entry;
    entry.fixed.fill(0xE5);
    entry.fixed[0] = 0x0F;
    entry.fixed[1] = 0x00;
    return entry;
}
} // namespace

D80DirEntry entry_for_tape_header(const tape::TapeHeader& header) {
    D80DirEntry entry = entry_with_fixed_bytes();
    entry.type_letter = letter_for_tape_type(header.type);
    entry.name = header.name;
    trim_name_spaces(entry.name);
    entry.length = header.data_length;
    entry.param1 = header.param1;
    entry.param2 = header.param2;
    return entry;
}

D80DirEntry entry_for_headerless(std::uint8_t flag, char letter, std::uint16_t length) {
    D80DirEntry entry = entry_with_fixed_bytes();
    entry.type_letter = kHeaderlessLetter;
    constexpr char body[] = "BODY     ";
    std::copy(body, body + 9, entry.name.begin());
    entry.name[9] = static_cast<std::uint8_t>(letter);
    entry.flag = flag;
    entry.length = length;
    return entry;
}

std::optional<formats::SpectrumFile> tape_file_for_entry(const D80DirEntry& entry) {
    const int type = tape_type_for_letter(entry.type_letter);
    if (type == kNotExportableType) {
        return std::nullopt;
    }
    formats::SpectrumFile blocks;
    if (type == kHeaderlessType) {
        blocks.flag = entry.flag;
        return blocks;
    }
    blocks.flag = 0xFF;
    tape::TapeHeader& header = blocks.header.emplace();
    header.type = static_cast<std::uint8_t>(type);
    header.name = entry.name;
    pad_name_spaces(header.name);
    header.data_length = entry.length;
    header.param1 = entry.param1;
    header.param2 = entry.param2;
    return blocks;
}

} // namespace reel::d80
