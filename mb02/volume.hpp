#pragma once
// One MB-02 volume in memory: the image, the layout read from its boot sector, and the allocator
// that writers share. What differs between programs (how the boot sector's layout words are read,
// which images are accepted, where file data is looked for, when the second FAT copy follows the
// first) is declared by the caller; finding sectors, directories, entries, chains and sealing the
// FAT work the same for all, so that every writer lays files down the way its images always had.

#include "mb02/layout.hpp"

#include <array>
#include <cstddef>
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

using Name = std::array<std::uint8_t, kNameSize>;

// When the second FAT copy catches up with the first.
enum class FatMirroring {
    every_change, // each word goes to both copies as it is set
    at_seal,      // seal_fat copies the whole first copy over the second
};

struct AllocationPolicy {
    std::uint32_t data_start = 1; // where the search for a file's sectors begins
    bool data_falls_back = false; // when nothing is free from there on: search from sector 1
    FatMirroring mirroring = FatMirroring::every_change;
};

struct Volume {
    Mb02Image image;
    Layout layout;
    AllocationPolicy policy;
    // Sectors below this one lie inside the image, have a FAT word and can be named by a 14-bit
    // chain link; no chain or search goes further.
    std::uint32_t limit = 0;
    // Every sector from the start of each search up to its cursor is taken. Writers only free
    // sectors through set_fat, which moves the cursors back, so a search can resume there and
    // filling a disk stays linear, yet finds what a search from the start would.
    std::uint32_t low_cursor = 1;
    std::uint32_t data_cursor = 1;
    // Entries are only ever added, so every slot before the one reserve_entry gave last stays
    // taken; the next search in the same directory starts after it.
    int entry_cursor_directory = -1;
    std::uint32_t entry_cursor_sector = 0;
    std::size_t entry_cursor_index = 0;
};

// Sets the volume's layout, the limit that follows from it and the searches' start; the layout
// must fit the image.
void adopt_layout(Volume& volume, const Layout& layout);

// The word of `sector` in the first FAT copy.
std::uint16_t fat_get(const Volume& volume, std::uint32_t sector);
// Sets the word in the first copy, and in the second as the policy says.
void fat_set(Volume& volume, std::uint32_t sector, std::uint16_t word);

// --- Writing ---

// The lowest free sector from sector 1 (low start) or from the policy's data start, other than
// `pass_over`; 0 when there is none. The layout's sectors are never returned, whatever the FAT
// says of them.
std::uint32_t find_free_sector(Volume& volume, std::uint32_t pass_over, bool low_start);
// Where a file's next sector goes: from the data start, then from sector 1 if the policy falls
// back; 0 when the disk is full.
std::uint32_t find_data_sector(Volume& volume, std::uint32_t pass_over);
// Free sectors the volume can hand out.
std::uint32_t free_sector_count(const Volume& volume);

// The sectors of an existing directory, or nothing when they cannot be written to safely: its
// chain leaves the image or its FAT, runs into a sector of the layout or into itself, or ends in
// a sector the FAT calls free (which would be handed out again and overwritten).
std::optional<std::vector<std::uint32_t>> directory_chain(const Volume& volume,
                                                          std::uint32_t first);

// Makes directory `directory` (0..255) in the lowest free sector: its root slot, its FAT word
// and its header entry. False when no sector is free.
bool create_directory(Volume& volume, std::size_t directory, const Name& name);

// The first free entry slot of the directory, walking its chain; when every slot is taken the
// directory grows by the lowest free sector other than `pass_over`. The caller fills the slot
// before it asks for the next one. Nothing when the directory cannot grow or its chain leads out
// of the image.
std::optional<std::span<std::uint8_t>> reserve_entry(Volume& volume, std::size_t directory,
                                                     std::uint32_t pass_over);

// Links `sectors` sectors from `first` (free, not yet set in the FAT) into a chain, taking each
// further sector with find_data_sector, and hands each sector to `take` in chain order as soon as
// it is linked; the last sector's word records `last_count` bytes. False when the disk fills
// first.
template <class Take>
bool allocate_chain(Volume& volume, std::uint32_t first, std::size_t sectors,
                    std::uint32_t last_count, Take&& take) {
    std::uint32_t current = first;
    for (std::size_t i = 1; i < sectors; ++i) {
        // The current sector is not set yet: passed over, it is not found again.
        const std::uint32_t next = find_data_sector(volume, current);
        if (next == 0) {
            return false;
        }
        fat_set(volume, current, static_cast<std::uint16_t>(kFatContinues | next));
        take(current);
        current = next;
    }
    fat_set(volume, current, static_cast<std::uint16_t>(kFatUsed | last_count));
    take(current);
    return true;
}

// Stores the FAT checksum in byte 1 and brings the second copy up to date.
void seal_fat(Volume& volume);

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
// whole sectors an MB-02 image of this boot sector must hold (its geometry's; 2048 for the
// 127 x 8 x 2 disks of the larger converter, unless the file holds exactly their 2032), or
// nothing when the file is no MB-02 image.
std::optional<std::uint32_t> readers_image_sectors(std::span<const std::uint8_t> file);

// The bytes a whole image of this boot sector holds: that many sectors or, with
// `geometry_alone`, the geometry's sectors only (2032 for 127 x 8 x 2), as a writer that keeps
// an image's length sees it; 0 when the file is no MB-02 image. A shorter file is cut, and
// every program that reads an existing image measures it so.
std::size_t whole_image_size(std::span<const std::uint8_t> file, bool geometry_alone = false);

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
