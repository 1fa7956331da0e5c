#pragma once
// Tape files and MB-02 directory entries, both ways: the entry the converters make from a header
// or a headerless block, and what an entry becomes on tape (its blocks, or why it is skipped).
// Entries made from a tape keep the tape's header bytes and data flag, so a file goes back onto
// tape exactly as it came; entries of other kinds are ignored or skipped by rules a user can
// read in the table of unvault's man page.

#include "formats/spectrum_file.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"
#include "tape/tape.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace reel::mb02 {

// The address word of an entry made from a tape file. A file stored from a raw binary keeps its
// load address there instead, and only there.
inline constexpr std::uint16_t kTapeFileAddress = 0x4001;

// The entries the converters make from a tape file; `flag` and `first_sector` are left for the
// caller. A headerless block's file is named "..noname..", of type 4.
Mb02DirEntry tape_file_entry(const tape::TapeHeader& header);
Mb02DirEntry headerless_entry(std::uint32_t length);

enum class EntryFate {
    none,    // a directory header or an unused slot: no line, no block
    file,    // written as a header block and/or a data block
    skipped, // an entry the tape cannot carry: a line says why
};

// What one entry gives on tape. `file` holds its header and the flag of its data block; the
// data stays on the disk, `length` bytes from `first_sector` on (unused for length 0).
struct EntryTapeFile {
    EntryFate fate = EntryFate::none;
    formats::SpectrumFile file;
    std::uint32_t length = 0;
    std::uint32_t first_sector = 0;
    std::string why; // for a skipped entry
};

// The tape file of one 32-byte entry.
EntryTapeFile entry_tape_file(std::span<const std::uint8_t> entry);

// The name a line shows: the 10 name bytes without trailing spaces or zero bytes.
std::string display_name(std::span<const std::uint8_t> entry);

} // namespace reel::mb02
