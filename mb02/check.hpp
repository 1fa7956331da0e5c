#pragma once
// The MB-02 image checker, built on the format's shared rules (rules.hpp).
// A full consistency check of an MB-02 image: the layout, both FAT copies and their checksum,
// the root slots, every directory and every file chain. It reports every problem it finds, not
// only the first, so that it can tell a user everything that is wrong with a disk.

#include "mb02/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::mb02 {

enum class ProblemKind {
    // The image as a whole. A problem of this group that makes the layout unusable ends the
    // check: nothing else can be found without it.
    partial_sector, // the file length is not a whole number of sectors
    too_small,      // not even a boot sector
    not_mb02,       // boot byte 3 is not 2, byte 32 or 37 is not 0, or the word at 10 is not 1
    bad_layout,     // FAT copies or root sector outside the image, on sector 0 or 1, or overlapping
    layout_not_standard, // usable, but not the fixed map: FATs at 2 and F + 2, root at 2F + 2
    geometry_mismatch,   // the image holds fewer sectors than its geometry, or more than its FAT
                         // covers
    fat_length_wrong,    // the FAT length word at 16 is not F x 1024
    disk_id_check,       // boot byte 22 is not the XOR of the disk ID
    // The FAT.
    fat_copies_differ, // the second copy is not a byte-for-byte copy of the first
    fat_checksum,      // FAT byte 1 is not the sum of FAT bytes 2 onwards
    reserved_word,     // the word of sector 1, a FAT-copy sector or the root sector is wrong
    missing_sector,    // sectors beyond the end of the image not marked so (found: how many)
    lost_sector,       // a run of sectors marked used that no chain reaches (found: how many)
    // The root sector and the directories.
    root_slot_word, // a used slot whose word is not 0x8000 OR a sector
    name_check,     // a slot's name check byte disagrees with its directory's name
    no_header,      // the first entry of a directory is not its header entry
    // Chains (directories and files).
    chain_out_of_range, // a chain names a sector the image or its FAT does not have
    chain_reserved,     // a chain names sector 0, 1, a FAT-copy sector or the root sector
    chain_loop,         // a chain comes back to a sector it already passed
    chain_free_sector,  // a chain runs into a sector whose word says it is free
    chain_bad_end,   // a chain's last word is no proper end (count above 1024, a word of 0xFF00 up)
    cross_link,      // a sector belongs to two chains
    length_mismatch, // a file's length disagrees with its chain's sectors or last count
    // Not damage: an entry in use whose kind the suite cannot interpret (found: its kind byte).
    // Sectors that only it may own cannot be told from lost ones, so none are reported lost.
    unknown_entry,
};

// Where a problem lies. Fields that do not apply hold -1.
struct Problem {
    ProblemKind kind;
    std::int64_t sector = -1;    // the sector concerned; the FAT byte offset for fat_copies_differ
    std::int32_t directory = -1; // directory number 0..255
    std::int32_t entry = -1;     // entry index within the directory, counted over its whole chain
    std::int32_t other_directory = -1; // for a cross-link: the chain that had the sector first
    std::int32_t other_entry = -1;
    std::int64_t expected = -1; // what the format asks for, where a single value does
    std::int64_t found = -1;    // what the image holds there
};

// Checks an image. `image.bytes` is the whole file. An empty result means the image is sound.
std::vector<Problem> find_problems(const Mb02Image& image);
std::vector<Problem> find_problems(std::span<const std::uint8_t> file);

// What a writer's run may change besides the sectors the FAT calls free, their FAT words and the
// FAT's checksum and second copy, which every writer seals anew.
struct WriteScope {
    // The directory it adds entries to, creating or growing it; nothing when it adds none.
    std::optional<std::size_t> directory;
    // Any file, directory or the boot sector (reeldisk's changes): all damage is in its way.
    bool anywhere = false;
};

// Whether a writer working as `scope` says must refuse an image the checker found `problem` in.
// It must when it would build on the damage (a sector the FAT calls free that a chain still
// holds would be handed out again; a directory it adds to that is not whole) or hide it (a
// stale FAT checksum or copies that differ are sealed anew from the first copy). Damage it
// leaves as it is (a lost sector, two other files sharing a sector, a wrong disk ID check)
// stays for the checker to find on the image it writes. An entry of an unknown kind and a
// layout other than the usual one are no damage.
bool refused_for_writing(const Problem& problem, const WriteScope& scope);

// The checker's findings that keep a writer from an image, empty when it may go on. `image` is
// the image as the writer will write it; the bytes from `held` on are the zeros that complete a
// file cut short, and a file that held more than the image (`held` past its end) is refused when
// the checker faults a file of that length, since what follows the image would be dropped. A cut
// that took away sectors the FAT does not call free, or anything of the layout, leaves files that
// would be zeros and is refused with the findings of the file as it was (up to `held`); one that
// took only free sectors loses nothing.
std::vector<Problem> damage_for_writing(std::span<const std::uint8_t> image, std::uint64_t held,
                                        const WriteScope& scope);

// One line of plain text for a user, without a line break.
std::string describe(const Problem& problem);

} // namespace reel::mb02
