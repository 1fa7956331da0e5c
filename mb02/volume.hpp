#pragma once
// One MB-02 volume in memory: the image, the layout read from its boot sector and what a program
// needs to read it safely. The rules that differ between programs (how the boot sector's layout
// words are read, which images are accepted) are chosen by the caller; the chain walk, which
// every reader of files and directories needs, is the same for all.

#include "mb02/layout.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reel::mb02 {

// How a program reads the layout words of the boot sector.
enum class LayoutWords {
    full, // the words at 12 (root), 14 (F), 18 and 20 (the two FAT copies)
    // Only the low bytes of the words at 12, 14 and 18, with the second copy right after the
    // first: images of up to 255 sectors' layout, as rawpack has always read them.
    low_bytes,
};

// `sector0` must hold at least the first 96 bytes of sector 0.
Layout layout_from_boot(std::span<const std::uint8_t> sector0,
                        LayoutWords words = LayoutWords::full);

struct Volume {
    Mb02Image image;
    Layout layout;
    // Sectors below this one lie inside the image, have a FAT word and can be named by a 14-bit
    // chain link; no chain or search goes further.
    std::uint32_t limit = 0;
};

// Sets the volume's layout and the limit that follows from it; the layout must fit the image.
void adopt_layout(Volume& volume, const Layout& layout);

// The word of `sector` in the first FAT copy.
std::uint16_t fat_get(const Volume& volume, std::uint32_t sector);

enum class Verdict {
    usable,
    not_mb02,    // not an MB-02 image at all
    unsupported, // an MB-02 image of a geometry the program does not handle
    damaged,     // an MB-02 image that cannot be worked on safely
};

struct Opened {
    Verdict verdict = Verdict::not_mb02;
    Volume volume; // holds the image with its layout when the verdict is usable
};

// The rule of the programs that only read images. A file is an MB-02 image when byte 0 is
// 0x18 (the boot code's jump), byte 3 is 2 and the geometry words at 4, 6 and 8 give 5 to 16384
// sectors. It is usable when it holds exactly that many whole sectors and its layout words put
// both FAT copies and the root sector inside them, off sectors 0 and 1 and apart from each
// other; otherwise it is damaged. Directories and files are judged as they are read.
Opened open_for_reading(ByteBuffer file);

// The first half of that rule, for a reader that keeps a damaged image's bytes: the number of
// whole sectors an MB-02 image of this boot sector must hold (its geometry's, 2048 for the
// 127 x 8 x 2 disks of the larger converter), or nothing when the file is no MB-02 image.
std::optional<std::uint32_t> readers_image_sectors(std::span<const std::uint8_t> file);

enum class ChainFault {
    none,
    out_of_range,  // a sector beyond the image, its FAT or what a link can name
    reserved,      // a sector of the layout: 0, 1, a FAT copy, the root sector
    free_sector,   // a sector the FAT calls free
    loop,          // a sector the chain already passed
    system_word,   // a FAT word of 0xFF00 to 0xFFFF, which marks a sector no chain may hold
    count_too_big, // the last sector claims more than 1024 bytes
    bad_end,       // the last sector claims no bytes although the chain holds some
    too_short,     // the chain holds fewer bytes than the file's length
};

struct ChainRead {
    ChainFault fault = ChainFault::none;
    std::uint32_t fault_sector = 0;     // where the fault was found
    std::vector<std::uint32_t> sectors; // the sectors passed, in order, up to a fault
    std::uint16_t last_word = 0;        // the FAT word that ended a whole chain
    std::uint64_t bytes = 0;            // what a whole chain holds: 1024 per sector but the last
};

// Walks a chain from `first` to its end, whatever `length` says, so that a fault after a file's
// last byte is found too. With a length the chain must hold at least that many bytes (a file of
// length 0 may end in a sector that claims none); without one it is read as a directory, whose
// sectors are whole. Bounded by the volume's limit in time and memory, whatever the FAT holds.
ChainRead read_chain(const Volume& volume, std::uint32_t first,
                     std::optional<std::uint64_t> length = std::nullopt);

// The first `length` bytes of a chain read without a fault.
std::vector<std::uint8_t> chain_bytes(const Volume& volume, const ChainRead& chain,
                                      std::uint64_t length);

} // namespace reel::mb02
