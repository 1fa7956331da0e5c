#pragma once
// Tape files and MB-02 directory entries, both ways: the mapping lives with the format
// (mb02/tape_files); the converters and extractors name it here as they always did.

#include "mb02/tape_files.hpp"

namespace reel::convert {

using mb02::display_name;
using mb02::entry_blocks;
using mb02::EntryBlocks;
using mb02::EntryFate;
using mb02::headerless_entry;
using mb02::kTapeFileAddress;
using mb02::tape_file_entry;

} // namespace reel::convert
