#pragma once
// Tape files and D80 directory entries, both ways.
// The entry reelcopy makes from a header or a headerless block, and the blocks unreel writes
// for an entry.

#include "d80/layout.hpp"
#include "formats/spectrum_file.hpp"
#include "tape/tape.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace reel::d80 {

// Tape file types 0-3 are stored as 'P', 'C', 'N', 'B'; higher types as 'B'.
std::uint8_t letter_for_tape_type(std::uint8_t type);
inline constexpr int kHeaderlessType = -1;    // 'H': a data block without header
inline constexpr int kNotExportableType = -2; // any other letter
int tape_type_for_letter(std::uint8_t letter);

// Tape names are padded with spaces, stored names with 0 bytes; only the trailing run changes.
void trim_name_spaces(std::span<std::uint8_t, 10> name);
void pad_name_spaces(std::span<std::uint8_t, 10> name);

// Entries as reelcopy makes them from a tape file: bytes 20-31 get their fixed values and
// `first_sector` is left for the caller.
D80DirEntry entry_for_tape_header(const tape::TapeHeader& header);
D80DirEntry entry_for_headerless(std::uint8_t flag, char letter, std::uint16_t length);
// The letter that ends the name of a run's headerless file after `index` others: 'A', 'B', ...
// on through the characters after 'Z'.
inline char headerless_letter(std::size_t index) {
    return static_cast<char>(static_cast<std::uint8_t>('A' + index));
}

// The way back, as unreel writes an entry's file to tape: the header block it gets (none for a
// headerless file) and the flag of its data block, which only a headerless entry keeps; the
// data stays on the disk. Nothing for a type letter no tape file has.
std::optional<formats::SpectrumFile> tape_file_for_entry(const D80DirEntry& entry);

} // namespace reel::d80
