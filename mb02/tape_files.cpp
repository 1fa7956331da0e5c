// Tape files and MB-02 directory entries, both ways.
#include "mb02/tape_files.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <array>

namespace reel::mb02 {

namespace {

// The header block an entry's 17 header bytes give. A file stored from a raw binary keeps its
// load address in the address word and a placeholder in parameter 1; on tape, parameter 1 of a
// CODE file is where LOAD "" CODE puts it, so the address takes its place there.
tape::TapeHeader header_of(const Mb02DirEntry& entry) {
    tape::TapeHeader header;
    header.type = entry.type;
    header.name = entry.name;
    header.data_length = entry.data_length;
    header.param1 = entry.param1;
    header.param2 = entry.param2;
    if (entry.type == 3 && entry.address != kTapeFileAddress) {
        header.param1 = entry.address;
    }
    return header;
}

constexpr std::array<std::uint8_t, kNameSize> kNonameName = {'.', '.', 'n', 'o', 'n',
                                                             'a', 'm', 'e', '.', '.'};
constexpr std::uint8_t kNonameType = 4;

} // namespace

Mb02DirEntry tape_file_entry(const tape::TapeHeader& header) {
    Mb02DirEntry entry;
    entry.kind = kEntryTapeFile;
    entry.type = header.type;
    entry.name = header.name;
    entry.data_length = header.data_length;
    entry.param1 = header.param1;
    entry.param2 = header.param2;
    entry.address = kTapeFileAddress;
    entry.file_length = header.data_length;
    return entry;
}

Mb02DirEntry headerless_entry(std::uint32_t length) {
    Mb02DirEntry entry;
    entry.kind = kEntryHeaderless;
    entry.type = kNonameType;
    entry.name = kNonameName;
    entry.address = kTapeFileAddress;
    entry.file_length = length;
    return entry;
}

EntryTapeFile entry_tape_file(std::span<const std::uint8_t> bytes) {
    const Mb02DirEntry entry = decode_entry(bytes);
    const EntryKind kind = entry_kind(entry.kind);
    EntryTapeFile blocks;
    if (kind == EntryKind::free || kind == EntryKind::directory_header) {
        return blocks;
    }
    if (kind == EntryKind::unknown) {
        blocks.fate = EntryFate::skipped;
        blocks.why = strprintf("entry kind 0x%02X is not a tape file", entry.kind);
        return blocks;
    }
    const bool body = has_body(kind);
    if (body && entry.file_length > tape::kMaxPayload) {
        blocks.fate = EntryFate::skipped;
        blocks.why = strprintf("%u bytes do not fit one tape block", entry.file_length);
        return blocks;
    }
    blocks.fate = EntryFate::file;
    if (kind != EntryKind::body_only) {
        blocks.file.header = header_of(entry);
    }
    if (body) {
        blocks.file.flag = entry.flag;
        blocks.length = entry.file_length;
        blocks.first_sector = first_sector_of(entry);
    }
    return blocks;
}

std::string display_name(std::span<const std::uint8_t> entry) {
    const Mb02DirEntry decoded = decode_entry(entry);
    const auto& name = decoded.name;
    const auto end = std::find_if(name.rbegin(), name.rend(), [](std::uint8_t c) {
                         return c != ' ' && c != 0;
                     }).base();
    return std::string(name.begin(), end);
}

} // namespace reel::mb02
