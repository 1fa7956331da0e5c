#pragma once
// Allocation and writing on MB-02 images, on top of the format's rules.
// One MB-02 volume in memory: the image, the layout read from its boot sector, and the allocator
// that writers share. What differs between programs (how the boot sector's layout words are read,
// which images are accepted, where file data is looked for, when the second FAT copy follows the
// first) is declared by the caller; finding sectors, directories, entries, chains and sealing the
// FAT work the same for all, so that every writer lays files down the way its images always had.

#include "formats/disk_image.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reel::mb02 {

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

// The converters' allocation: file data from sector 128 up, then from the low end; directory
// sectors from the low end; every FAT change to both copies at once.
inline constexpr std::uint32_t kFileSearchStart = 128; // where file data is looked for first
inline constexpr AllocationPolicy kConverterPolicy{kFileSearchStart, true,
                                                   FatMirroring::every_change};

// rawpack's: always the lowest free sector, the second FAT copy written when the FAT is sealed.
inline constexpr AllocationPolicy kRawpackPolicy{1, false, FatMirroring::at_seal};

struct Volume {
    Mb02Image image;
    Layout layout;
    AllocationPolicy policy;
    // sector_limit of the image: no chain or search goes further.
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

// The image as a chain walk sees it; the volume must have a layout.
ChainSpace chain_space(const Volume& volume);

// read_chain on the volume's image.
ChainRead read_chain(const Volume& volume, std::uint32_t first,
                     std::optional<std::uint64_t> length = std::nullopt,
                     SectorOwners* owners = nullptr, std::int32_t owner = 0);

// The word of `sector` in the first FAT copy.
std::uint16_t fat_get(const Volume& volume, std::uint32_t sector);
// Sets the word in the first copy, and in the second as the policy says.
void fat_set(Volume& volume, std::uint32_t sector, std::uint16_t word);

// --- Writing ---

// The lowest free sector from sector 1 (low start) or from the policy's data start, other than
// `pass_over`; 0 when there is none. The layout's sectors are never returned, whatever the FAT
// says of them, nor sectors no link word can name (16128 and up), so that every sector handed
// out can continue a chain.
std::uint32_t find_free_sector(Volume& volume, std::uint32_t pass_over, bool low_start);
// Where a file's next sector goes: from the data start, then from sector 1 if the policy falls
// back; 0 when the disk is full.
std::uint32_t find_data_sector(Volume& volume, std::uint32_t pass_over);
// Free sectors the volume can hand out.
std::uint32_t free_sector_count(const Volume& volume);

// The sectors of an existing directory, or nothing when its chain cannot be read whole (see
// read_chain): a writer would otherwise add entries to sectors that are not the directory's.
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

struct Opened {
    formats::Opening verdict = formats::Opening::not_image;
    Volume volume; // holds the image with its layout when the verdict is usable
};

// An image for a program that only reads it: an MB-02 image (is_mb02_image) is usable when it
// holds exactly image_sectors whole sectors and its layout words put both FAT copies and the
// root sector inside them, off sectors 0 and 1 and apart from each other; otherwise it is
// damaged. Directories and files are judged as they are read.
Opened open_for_reading(ByteBuffer file);
// The verdict open_for_reading gives, for a caller that only asks: the bytes stay where they are.
formats::Opening reading_verdict(std::span<const std::uint8_t> file);

// The first `length` bytes of a chain read without a fault.
std::vector<std::uint8_t> chain_bytes(const Volume& volume, const ChainRead& chain,
                                      std::uint64_t length);

} // namespace reel::mb02
