#pragma once
// Tape files and D80 directory entries, both ways: the mapping lives with the format
// (d80/tape_files); the converter and the extractor name it here as they always did.

#include "d80/tape_files.hpp"

namespace reel::convert {

using d80::entry_for_headerless;
using d80::entry_for_tape_header;
using d80::headerless_letter;
using d80::kHeaderlessType;
using d80::kNotExportableType;
using d80::letter_for_tape_type;
using d80::pad_name_spaces;
using d80::tape_blocks_for_entry;
using d80::tape_type_for_letter;
using d80::TapeBlocks;
using d80::trim_name_spaces;

} // namespace reel::convert
