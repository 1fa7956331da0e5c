#pragma once
// A tape's files stored into an MB-02 image in memory, the way reelkit and reelvault store
// them, without a file or a command line: for tests and fuzz targets that need images holding
// files.

#include "mb02/store.hpp"

#include <cstdint>
#include <iosfwd>
#include <span>

namespace reel {

// Walks the tape and stores its files in `directory`, which exists, reporting every block on
// `out`. True when the whole tape was stored (the FAT checksum is then up to date); false
// after a "... full!!!" message.
bool convert_blocks(mb02::Store& store, std::uint8_t directory, std::span<const std::uint8_t> tape,
                    std::ostream& out);

} // namespace reel
