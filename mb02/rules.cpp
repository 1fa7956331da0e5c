// The verdicts on MB-02 images shared by every program: recognition, sizes, entries, chains.
#include "mb02/rules.hpp"

#include "common/bytes.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

namespace reel::mb02 {

namespace {

// Decides whether bytes are an MB-02 image, how many sectors it should have, where its FAT and
// root lie, and which sectors a chain covers. The size functions build on one another:
// geometry_sectors checks the bare product, geometry_sectors_of adds the signature, and
// image_sectors adds the exception for the large disk. Chain reading starts from a ChainSpace,
// which joins the FAT bytes, the layout and the sector limit, and needs a layout that fits the
// image. No state is kept between calls, but read_chain does update the SectorOwners map a caller
// may pass.
constexpr std::size_t kBootFormatByte = 3;
constexpr std::size_t kBootZeroBytes[] = {32, 37};

// The top bit of the kind byte marks an entry in use, whether or not the rest of the byte is a
// known kind.
constexpr std::uint8_t kKindInUse = 0x80;

} // namespace

std::optional<std::uint32_t> geometry_sectors(std::int64_t tracks, std::int64_t sectors_per_track,
                                              std::int64_t sides) {
    if (tracks <= 0 || sectors_per_track <= 0 || sides <= 0) {
        return std::nullopt;
    }
    // Each factor is at least 1, so any factor above the limit already makes the product too
    // large; below it the product of three fits easily in 64 bits.
    if (tracks > kMaxSectors || sectors_per_track > kMaxSectors || sides > kMaxSectors) {
        return std::nullopt;
    }
    const std::int64_t sectors = tracks * sectors_per_track * sides;
    // Both bounds are themselves allowed.
    if (sectors < kMinSectors || sectors > kMaxSectors) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(sectors);
}

std::optional<std::uint32_t> geometry_sectors_of(std::span<const std::uint8_t> file) {
    // The length test has to come first, because the signature bytes are read in the same
    // condition. A file with the right signature but an impossible geometry is turned away below.
    if (file.size() < kBootFormatOne || file[0] != kBootJump ||
        file[kBootFormatByte] != kFormatMb02) {
        return std::nullopt;
    }
    return geometry_sectors(read_le16(file.data() + kBootTracks),
                            read_le16(file.data() + kBootSectorsPerTrack),
                            read_le16(file.data() + kBootSides));
}

// The file length is not compared with the geometry, so a truncated image is still recognised.
bool is_mb02_image(std::span<const std::uint8_t> file) {
    return geometry_sectors_of(file).has_value();
}

std::optional<std::uint32_t> image_sectors_for(std::uint16_t tracks,
                                               std::uint16_t sectors_per_track, std::uint16_t sides,
                                               std::size_t file_size) {
    const auto geometry = geometry_sectors(tracks, sectors_per_track, sides);
    // For the large geometry, a file of exactly the size its words give keeps the plain count;
    // with a different length, the larger image is expected.
    if (geometry && tracks == kLargeDiskTracks && sectors_per_track == kLargeDiskSectorsPerTrack &&
        sides == kLargeDiskSides && file_size != std::size_t{*geometry} * kSectorSize) {
        return kLargeDiskImageSectors;
    }
    return geometry;
}

std::optional<std::uint32_t> image_sectors(std::span<const std::uint8_t> file) {
    if (!is_mb02_image(file)) {
        return std::nullopt;
    }
    return image_sectors_for(read_le16(file.data() + kBootTracks),
                             read_le16(file.data() + kBootSectorsPerTrack),
                             read_le16(file.data() + kBootSides), file.size());
}

// Returns 0 for a file that is not recognised. With geometry_alone the large disk exception is
// left out, so 1600 sectors give 1638400 bytes whatever the file length.
std::size_t whole_image_size(std::span<const std::uint8_t> file, bool geometry_alone) {
    const auto sectors = geometry_alone ? geometry_sectors_of(file) : image_sectors(file);
    return std::size_t{sectors.value_or(0)} * kSectorSize;
}

// The caller must pass at least 38 bytes, as offset 37 is read without a length test.
bool boot_constants_hold(std::span<const std::uint8_t> sector0) {
    return std::all_of(std::begin(kBootZeroBytes), std::end(kBootZeroBytes),
                       [&](std::size_t at) { return sector0[at] == 0; });
}

Layout layout_from_boot(std::span<const std::uint8_t> sector0, LayoutWords words) {
    assert(sector0.size() >= kBootDiskId + kDiskIdSize);
    Layout layout;
    // In this mode one byte is read per field and the second FAT is taken to follow the first
    // directly: a first FAT at 2 with 4 sectors puts the second at 6. The other mode uses the
    // position stored for it.
    if (words == LayoutWords::low_bytes) {
        layout.fat_sectors = sector0[kBootFatSectors];
        layout.first_fat = sector0[kBootFirstFat];
        layout.second_fat = layout.first_fat + layout.fat_sectors;
        layout.root_sector = sector0[kBootRootSector];
        return layout;
    }
    const Mb02BootSector boot = decode_boot_sector(sector0);
    layout.fat_sectors = boot.fat_sectors;
    layout.first_fat = boot.first_fat;
    layout.second_fat = boot.second_fat;
    layout.root_sector = boot.root_sector;
    return layout;
}

// The result is exclusive: a number below it lies inside the image and has a word in the FAT. With
// 1600 sectors and 2048 FAT words, 1599 is the last number allowed, if kMaxSectors is no lower.
std::uint32_t sector_limit(std::size_t sector_count, const Layout& layout) {
    return static_cast<std::uint32_t>(
        std::min<std::size_t>({sector_count, layout.fat_words(), std::size_t{kMaxSectors}}));
}

bool entry_in_use(std::uint8_t kind_byte) {
    return (kind_byte & kKindInUse) != 0;
}

EntryKind entry_kind(std::uint8_t kind_byte) {
    switch (kind_byte) {
    case kEntryDirectoryHeader:
        return EntryKind::directory_header;
    case kEntryOther:
        return EntryKind::header_only;
    case kEntryHeaderless:
        return EntryKind::body_only;
    case kEntryTapeFile:
        return EntryKind::header_and_body;
    default:
        // A byte that matches none of the constants is sorted by its top bit alone.
        return entry_in_use(kind_byte) ? EntryKind::unknown : EntryKind::free;
    }
}

bool has_body(EntryKind kind) {
    return kind == EntryKind::body_only || kind == EntryKind::header_and_body;
}

std::uint32_t first_sector_of(const Mb02DirEntry& entry) {
    return entry.first_sector & kFatLinkMask;
}

// The result borrows the FAT from the given bytes, so they must outlive it. The layout must fit,
// or the subspan would reach past the end.
ChainSpace chain_space(std::span<const std::uint8_t> bytes, const Layout& layout) {
    const std::size_t sector_count = bytes.size() / kSectorSize;
    assert(layout_fits(layout, sector_count));
    return {bytes.subspan(std::size_t{layout.first_fat} * kSectorSize, layout.fat_bytes()), layout,
            sector_limit(sector_count, layout)};
}

bool empty_file_may_own(const ChainSpace& space, std::uint32_t first) {
    // The limit is tested first because it keeps the FAT lookup in range.
    return first < space.limit && !is_reserved(space.layout, first) &&
           fat_word(space.fat, first) == kFatUsed;
}

namespace {

// A walk that passed `limit` sectors, fewer than are distinct, cut at the first it reached again.
ChainRead loop_at_first_return(ChainRead& chain, std::uint32_t limit) {
    std::vector<bool> passed(limit);
    for (std::size_t i = 0; i < chain.sectors.size(); ++i) {
        const std::uint32_t sector = chain.sectors[i];
        // With a limit of 5 and the walk 2, 3, 4, 3, 4, the second 3 is met at position 3, so 2,
        // 3, 4 remain and 3 is the fault sector.
        if (passed[sector]) {
            chain.sectors.resize(i);
            chain.fault = ChainFault::loop;
            chain.fault_sector = sector;
            return chain;
        }
        passed[sector] = true;
    }
    return chain; // not reached: `limit` sectors below `limit` cannot all differ
}

} // namespace

// Follows the FAT from the first sector to an end word or a fault. After a fault the sectors
// passed so far stay in the result. With owners, sectors are claimed on the way and the claims
// remain after a fault; the owner number must then not be kNone, or an unclaimed sector would
// count as a loop.
ChainRead read_chain(const ChainSpace& space, std::uint32_t first,
                     std::optional<std::uint64_t> length, SectorOwners* owners,
                     std::int32_t owner) {
    ChainRead chain;
    const auto fault = [&](ChainFault kind, std::uint32_t sector) {
        chain.fault = kind;
        chain.fault_sector = sector;
        return chain;
    };
    std::uint32_t sector = first;
    for (;;) {
        // This comes before the other tests because the owner map and the FAT are indexed by the
        // sector. The first sector is checked like the later ones, so a bad start gives an empty
        // list.
        if (sector >= space.limit) {
            return fault(ChainFault::out_of_range, sector);
        }
        if (is_reserved(space.layout, sector)) {
            return fault(ChainFault::reserved, sector);
        }
        if (owners != nullptr) {
            const std::int32_t had = owners->owner(sector);
            if (had == owner) {
                return fault(ChainFault::loop, sector);
            }
            if (had != SectorOwners::kNone) {
                chain.other_owner = had;
                return fault(ChainFault::cross_link, sector);
            }
            owners->claim(sector, owner);
        } else if (chain.sectors.size() == space.limit) {
            // A walk of its own keeps no map of the sectors it passed (one per file would cost
            // more than the walk): a chain longer than the sectors there are has come back to
            // one of them, and nothing after its first return can differ from the first round.
            return loop_at_first_return(chain, space.limit);
        }
        // Added before its word is judged, so a sector whose own word is at fault is still part of
        // the result.
        chain.sectors.push_back(sector);
        const std::uint16_t word = fat_word(space.fat, sector);
        if (fat_is_free(word)) {
            return fault(ChainFault::free_sector, sector);
        }
        // Tested before the link and end cases, so that such a word is not taken for either.
        if (word >= kFatMarkWords) {
            return fault(ChainFault::system_word, sector);
        }
        if (!fat_continues(word)) {
            chain.last_word = word;
            break;
        }
        sector = fat_next(word);
    }
    const std::uint32_t count = chain.last_word & kFatLinkMask;
    const std::uint32_t last = chain.sectors.back();
    // A count equal to the sector size is valid and means a full last sector.
    if (count > kSectorSize) {
        return fault(ChainFault::count_too_big, last);
    }
    // Sectors before the last count as full: three sectors with a final count of 100 hold 2 x 1024
    // + 100 = 2148 bytes.
    chain.bytes = (chain.sectors.size() - 1) * std::uint64_t{kSectorSize} + count;
    // An unknown length is treated as not empty, so a final count of 0 is accepted just when the
    // caller states a length of 0.
    if (count == 0 && length.value_or(1) != 0) {
        return fault(ChainFault::bad_end, last);
    }
    // A chain longer than the stated length passes: against 2148 bytes, a length of 2200 is a
    // fault and 2000 is not.
    if (length && chain.bytes < *length) {
        return fault(ChainFault::too_short, last);
    }
    return chain;
}

// The texts are predicates, meant to follow a subject such as the name of a chain.
const char* chain_fault_text(ChainFault fault) {
    switch (fault) {
    case ChainFault::none:
        break;
    case ChainFault::out_of_range:
        return "names a sector outside the image";
    case ChainFault::reserved:
        return "names the boot sector, a FAT sector or the root sector";
    case ChainFault::free_sector:
        return "reaches a free sector";
    case ChainFault::loop:
        return "loops";
    case ChainFault::system_word:
        return "meets a FAT word of 0xFF00 or above";
    case ChainFault::count_too_big:
        return "ends in a sector claiming more than 1024 bytes";
    case ChainFault::bad_end:
        return "ends in a sector claiming no bytes";
    case ChainFault::too_short:
        return "is too short";
    case ChainFault::cross_link:
        return "reaches a sector another chain holds";
    }
    return "is sound";
}

} // namespace reel::mb02
