#pragma once
// The verdicts on MB-02 images that every reader, writer and the checker share: what an MB-02
// image is and how many sectors it holds, which entries are in use, which sector an entry
// names, and the one walk along a chain of sectors with the one list of what can be wrong in it.

#include "mb02/layout.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reel::mb02 {

// --- What an MB-02 image is ---

// The larger converter's disks of 127 x 8 x 2 = 2032 sectors are kept in files of 2048 sectors,
// all of which their FAT treats as ordinary sectors; real disks and rawpack keep them in 2032.
inline constexpr std::uint16_t kLargeDiskTracks = 127;
inline constexpr std::uint16_t kLargeDiskSectorsPerTrack = 8;
inline constexpr std::uint16_t kLargeDiskSides = 2;
inline constexpr std::uint32_t kLargeDiskImageSectors = 2048;

// The signature bytes: the boot code's jump at byte 0 and the format at byte 3.
inline constexpr std::uint8_t kBootJump = 0x18;
inline constexpr std::uint8_t kFormatMb02 = 2;

// A file is an MB-02 image when byte 0 is 0x18 (the boot code's jump), byte 3 is 2 (1 marks the
// older MB-01) and the geometry words at 4, 6 and 8 give 5 to 16384 sectors. Its length does
// not enter into it: a cut or padded image is still one, and damaged.
bool is_mb02_image(std::span<const std::uint8_t> file);

// tracks x sectors per track x sides when that is a number of sectors the format can hold
// (kMinSectors to kMaxSectors); computed without overflow for any inputs.
std::optional<std::uint32_t> geometry_sectors(std::int64_t tracks, std::int64_t sectors_per_track,
                                              std::int64_t sides);

// The sectors the geometry of an MB-02 image counts; nothing for a file that is none.
std::optional<std::uint32_t> geometry_sectors_of(std::span<const std::uint8_t> file);

// The whole sectors an image of this geometry held in a file of `file_size` bytes holds: the
// geometry's, or 2048 for the larger converter's 127 x 8 x 2 disks unless the file holds exactly
// their 2032; nothing for a geometry the format cannot hold.
std::optional<std::uint32_t> image_sectors_for(std::uint16_t tracks,
                                               std::uint16_t sectors_per_track, std::uint16_t sides,
                                               std::size_t file_size);

// image_sectors_for the geometry of an MB-02 image; nothing when the file is no MB-02 image.
std::optional<std::uint32_t> image_sectors(std::span<const std::uint8_t> file);

// The bytes a whole image of this boot sector holds: image_sectors or, with `geometry_alone`,
// the geometry's sectors only (2032 for 127 x 8 x 2), as a writer that keeps an image's length
// sees it; 0 when the file is no MB-02 image.
std::size_t whole_image_size(std::span<const std::uint8_t> file, bool geometry_alone = false);

// Boot bytes 32 and 37 are 0 in every sound image (and the word at 10, format_one, is 1).
bool boot_constants_hold(std::span<const std::uint8_t> sector0);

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

// Sectors below this lie inside an image of `sector_count` whole sectors, have a FAT word and
// can be named by 14 bits; no walk or search goes further.
std::uint32_t sector_limit(std::size_t sector_count, const Layout& layout);

// --- Entries ---

enum class EntryKind {
    free,             // bit 7 of byte 0 clear
    directory_header, // 0x80
    header_only,      // 0x90: a tape header without a body
    body_only,        // 0xA0: a body that had no header
    header_and_body,  // 0xB0
    unknown, // in use, but with bits the suite cannot interpret: kept, never read or reused
};

// Bit 7 of byte 0 marks an entry in use, whatever its other bits say.
bool entry_in_use(std::uint8_t kind_byte);
EntryKind entry_kind(std::uint8_t kind_byte);
// Entries that own a chain of data sectors the suite can follow.
bool has_body(EntryKind kind);

// The sector an entry's first-sector word names: its bits 0..13. Real disks keep flag bits
// above them.
std::uint32_t first_sector_of(const Mb02DirEntry& entry);

// --- Chains ---

// FAT words from here up mark a sector (reserved, bad, beyond the disk) and never link: a link
// word is 0xC000 plus the next sector, so no chain can continue into a sector of 16128 or more.
inline constexpr std::uint16_t kFatMarkWords = 0xFF00;
inline constexpr std::uint32_t kLinkableSectors = kFatMarkWords & kFatLinkMask;

enum class ChainFault {
    none,
    out_of_range,  // a sector beyond the image, its FAT or what 14 bits can name
    reserved,      // a sector of the layout: 0, 1, a FAT copy, the root sector
    free_sector,   // a sector the FAT calls free
    loop,          // a sector the chain already passed
    cross_link,    // a sector another chain already owns
    system_word,   // a FAT word of 0xFF00 to 0xFFFF, which marks a sector no chain may hold
    count_too_big, // the last sector claims more than 1024 bytes
    bad_end,       // the last sector claims no bytes although the chain holds some
    too_short,     // the chain holds fewer bytes than the file's length
};

// Why a chain cannot be read, for a user: "loops", "reaches a free sector", ...
const char* chain_fault_text(ChainFault fault);

// What a walk needs of an image whose layout fits it.
struct ChainSpace {
    std::span<const std::uint8_t> fat; // the first FAT copy, the one that is read
    Layout layout;
    std::uint32_t limit = 0; // sector_limit of the image
};

// `bytes` is the whole image, `layout` one that fits its whole sectors.
ChainSpace chain_space(std::span<const std::uint8_t> bytes, const Layout& layout);

// A sector belongs to one chain at most. Walks that share an owner map claim the sectors they
// pass; a later chain that reaches a claimed sector is cross-linked and ends there, so that
// however many entries name one chain, each sector is walked once.
class SectorOwners {
public:
    static constexpr std::int32_t kNone = -1;

    explicit SectorOwners(std::uint32_t limit) : owner_(limit, kNone) {}

    std::int32_t owner(std::uint32_t sector) const { return owner_[sector]; }
    void claim(std::uint32_t sector, std::int32_t owner) { owner_[sector] = owner; }

private:
    std::vector<std::int32_t> owner_;
};

// An empty file has one sector of FAT word 0x8000 (a chain of no bytes), or none at all: then
// its first-sector field names a sector that was free when the file was stored and may have gone
// to another file since. So the sector it names can be its own only when it lies in the data
// area with the word 0x8000, and only when nothing else holds it: the checker gives it to the
// first chain or empty file it meets, and a writer removing one of several empty files naming it
// leaves it to the others.
bool empty_file_may_own(const ChainSpace& space, std::uint32_t first);

struct ChainRead {
    ChainFault fault = ChainFault::none;
    std::uint32_t fault_sector = 0;     // where the fault was found
    std::int32_t other_owner = -1;      // for a cross-link: who had the sector first
    std::vector<std::uint32_t> sectors; // the sectors passed, in order, up to a fault
    std::uint16_t last_word = 0;        // the FAT word that ended a whole chain
    std::uint64_t bytes = 0;            // what a whole chain holds: 1024 per sector but the last
};

// Walks a chain from `first` to its end, whatever `length` says, so that a fault after a file's
// last byte is found too. With a length the chain must hold at least that many bytes (a file of
// length 0 may end in a sector that claims none); without one it is read as a directory, whose
// sectors are whole. With `owners` the sectors passed are claimed for `owner`. Bounded by the
// limit in time and memory, whatever the FAT holds.
ChainRead read_chain(const ChainSpace& space, std::uint32_t first,
                     std::optional<std::uint64_t> length = std::nullopt,
                     SectorOwners* owners = nullptr, std::int32_t owner = 0);

} // namespace reel::mb02
