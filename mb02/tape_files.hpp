#pragma once
// Tape files and MB-02 directory entries, both ways: the entry the converters make from a header
// or a headerless block, and what an entry becomes on tape (its blocks, or why it is skipped).
// Entries made from a tape keep the tape's header bytes and data flag, so a file goes back onto
// tape exactly as it came; entries of other kinds are ignored or skipped by rules a user can
// read in the table of unvault's man page.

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

struct EntryBlocks {
    EntryFate fate = EntryFate::none;
    std::optional<tape::TapeHeader> header; // the header block, when the entry has one
    bool has_body = false;                  // a data block follows (or stands alone)
    std::uint8_t flag = 0;                  // the data block's flag
    std::uint32_t length = 0;               // the data block's payload length, the file's length
    std::uint32_t first_sector = 0;         // where the body's chain starts; unused for length 0
    std::string why;                        // for a skipped entry
};

// The blocks of one 32-byte entry.
EntryBlocks entry_blocks(std::span<const std::uint8_t> entry);

// The name a line shows: the 10 name bytes without trailing spaces or zero bytes.
std::string display_name(std::span<const std::uint8_t> entry);

} // namespace reel::mb02
