#include "mb02/volume.hpp"

#include "common/bytes.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace reel::mb02 {

namespace {

constexpr std::uint8_t kBootJump = 0x18;
constexpr std::size_t kBootFormatByte = 3;
constexpr std::uint8_t kFormatMb02 = 2;
constexpr std::uint16_t kFatSystemWords = 0xFF00; // from here to 0xFFFF: no chain link

// The sectors of the geometry of a file that is an MB-02 image.
std::optional<std::uint32_t> boot_geometry_sectors(std::span<const std::uint8_t> file) {
    if (file.size() < kBootFormatOne || file[0] != kBootJump ||
        file[kBootFormatByte] != kFormatMb02) {
        return std::nullopt;
    }
    return geometry_sectors(read_le16(file.data() + kBootTracks),
                            read_le16(file.data() + kBootSectorsPerTrack),
                            read_le16(file.data() + kBootSides));
}

} // namespace

Layout layout_from_boot(std::span<const std::uint8_t> sector0, LayoutWords words) {
    assert(sector0.size() >= kBootDiskId + kDiskIdSize);
    Layout layout;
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

void adopt_layout(Volume& volume, const Layout& layout) {
    assert(layout_fits(layout, volume.image.sector_count()));
    volume.layout = layout;
    volume.limit = static_cast<std::uint32_t>(std::min<std::size_t>(
        {volume.image.sector_count(), layout.fat_words(), std::size_t{kMaxSectors}}));
    volume.low_cursor = 1;
    volume.data_cursor = volume.policy.data_start;
    volume.entry_cursor_directory = -1;
}

std::uint16_t fat_get(const Volume& volume, std::uint32_t sector) {
    return fat_word(fat_copy(volume.image, volume.layout.first_fat, volume.layout), sector);
}

void fat_set(Volume& volume, std::uint32_t sector, std::uint16_t word) {
    set_fat_word(fat_copy(volume.image, volume.layout.first_fat, volume.layout), sector, word);
    if (volume.policy.mirroring == FatMirroring::every_change) {
        set_fat_word(fat_copy(volume.image, volume.layout.second_fat, volume.layout), sector, word);
    }
    if (fat_is_free(word) && sector != 0) {
        volume.low_cursor = std::min(volume.low_cursor, sector);
        volume.data_cursor =
            std::max(volume.policy.data_start, std::min(volume.data_cursor, sector));
    }
}

namespace {

// `sector` must lie below the limit, so that the first FAT copy has its word. The searches ask
// this of every sector they pass, hence the word read straight from the image.
bool can_take(const Volume& volume, std::uint32_t sector) {
    const std::uint8_t* fat =
        volume.image.bytes.data() + std::size_t{volume.layout.first_fat} * kSectorSize;
    return fat_is_free(read_le16(fat + 2 * std::size_t{sector})) &&
           !is_reserved(volume.layout, sector);
}

std::uint32_t search_from(Volume& volume, std::uint32_t& cursor, std::uint32_t pass_over) {
    while (cursor < volume.limit && !can_take(volume, cursor)) {
        ++cursor;
    }
    if (cursor >= volume.limit) {
        return 0;
    }
    if (cursor != pass_over) {
        return cursor;
    }
    for (std::uint32_t sector = cursor + 1; sector < volume.limit; ++sector) {
        if (sector != pass_over && can_take(volume, sector)) {
            return sector;
        }
    }
    return 0;
}

std::span<std::uint8_t> root_sector(Volume& volume) {
    return volume.image.sector(volume.layout.root_sector);
}

} // namespace

std::uint32_t find_free_sector(Volume& volume, std::uint32_t pass_over, bool low_start) {
    return search_from(volume, low_start ? volume.low_cursor : volume.data_cursor, pass_over);
}

std::uint32_t find_data_sector(Volume& volume, std::uint32_t pass_over) {
    const std::uint32_t sector = find_free_sector(volume, pass_over, false);
    if (sector == 0 && volume.policy.data_falls_back) {
        return find_free_sector(volume, pass_over, true);
    }
    return sector;
}

std::uint32_t free_sector_count(const Volume& volume) {
    std::uint32_t count = 0;
    for (std::uint32_t n = 1; n < volume.limit; ++n) {
        count += can_take(volume, n) ? 1 : 0;
    }
    return count;
}

std::optional<std::vector<std::uint32_t>> directory_chain(const Volume& volume,
                                                          std::uint32_t first) {
    Chain chain = follow_chain(volume.image, volume.layout, first);
    // Every sector but the last continues the chain, so only the last can be free.
    if (chain.status != ChainStatus::ok || fat_is_free(fat_get(volume, chain.sectors.back()))) {
        return std::nullopt;
    }
    return std::move(chain.sectors);
}

bool create_directory(Volume& volume, std::size_t directory, const Name& name) {
    const std::uint32_t sector = find_free_sector(volume, 0, true);
    if (sector == 0) {
        return false;
    }
    volume.entry_cursor_directory = -1;
    encode_root_slot(make_root_slot(sector, name), root_sector(volume), directory);
    fat_set(volume, sector, kFatFullLast);
    format_directory_sector(volume.image.sector(sector), name);
    return true;
}

std::optional<std::span<std::uint8_t>> reserve_entry(Volume& volume, std::size_t directory,
                                                     std::uint32_t pass_over) {
    std::uint32_t sector = decode_root_slot(root_sector(volume), directory).first_sector();
    std::size_t first_index = 0;
    if (volume.entry_cursor_directory == static_cast<int>(directory)) {
        sector = volume.entry_cursor_sector;
        first_index = volume.entry_cursor_index;
    }
    // The chain was checked when the image was accepted and only grows by sound links since;
    // the bounds still hold should that ever change, so a damaged chain can never be walked
    // for ever or outside the image.
    for (std::uint32_t steps = 0; steps <= volume.limit; ++steps) {
        if (sector >= volume.limit || is_reserved(volume.layout, sector)) {
            return std::nullopt;
        }
        const auto bytes = volume.image.sector(sector);
        for (std::size_t i = first_index; i < kEntriesPerSector; ++i) {
            const auto slot = entry_bytes(bytes, i);
            if (!entry_occupied(slot[0])) {
                volume.entry_cursor_directory = static_cast<int>(directory);
                volume.entry_cursor_sector = sector;
                volume.entry_cursor_index = i + 1;
                return slot;
            }
        }
        first_index = 0;
        const std::uint16_t word = fat_get(volume, sector);
        if (fat_continues(word)) {
            sector = fat_next(word);
            continue;
        }
        const std::uint32_t grown = find_free_sector(volume, pass_over, true);
        if (grown == 0) {
            return std::nullopt;
        }
        fat_set(volume, sector, static_cast<std::uint16_t>(kFatContinues | grown));
        fat_set(volume, grown, kFatFullLast);
        const auto fresh = volume.image.sector(grown);
        std::fill(fresh.begin(), fresh.end(), 0);
        sector = grown;
    }
    return std::nullopt;
}

void seal_fat(Volume& volume) {
    const auto first = fat_copy(volume.image, volume.layout.first_fat, volume.layout);
    const auto second = fat_copy(volume.image, volume.layout.second_fat, volume.layout);
    first[1] = fat_checksum(first);
    if (volume.policy.mirroring == FatMirroring::at_seal) {
        std::copy(first.begin(), first.end(), second.begin());
    } else {
        second[1] = first[1];
    }
}

std::optional<std::uint32_t> readers_image_sectors(std::span<const std::uint8_t> file) {
    const auto geometry = boot_geometry_sectors(file);
    // The larger converter has always kept its 127 x 8 x 2 disks (2032 sectors) in files of
    // 2048; rawpack and real disks keep them in 2032.
    if (geometry && read_le16(file.data() + kBootTracks) == 127 &&
        read_le16(file.data() + kBootSectorsPerTrack) == 8 &&
        read_le16(file.data() + kBootSides) == 2 &&
        file.size() != std::size_t{*geometry} * kSectorSize) {
        return 2048;
    }
    return geometry;
}

std::size_t whole_image_size(std::span<const std::uint8_t> file, bool geometry_alone) {
    const auto sectors = geometry_alone ? boot_geometry_sectors(file) : readers_image_sectors(file);
    return std::size_t{sectors.value_or(0)} * kSectorSize;
}

Opened open_for_reading(ByteBuffer file) {
    Opened opened;
    const auto expected = readers_image_sectors(file);
    if (!expected) {
        return opened;
    }
    opened.verdict = Verdict::damaged;
    const std::uint32_t sectors = *expected;
    if (file.size() != std::size_t{sectors} * kSectorSize) {
        return opened;
    }
    const Layout layout = layout_from_boot(std::span(file).first(kSectorSize));
    if (!layout_fits(layout, sectors)) {
        return opened;
    }
    opened.volume.image.bytes = std::move(file);
    adopt_layout(opened.volume, layout);
    opened.verdict = Verdict::usable;
    return opened;
}

ChainRead read_chain(const Volume& volume, std::uint32_t first,
                     std::optional<std::uint64_t> length) {
    ChainRead chain;
    std::vector<bool> seen(volume.limit, false);
    const auto fault = [&](ChainFault kind, std::uint32_t sector) {
        chain.fault = kind;
        chain.fault_sector = sector;
        return chain;
    };
    std::uint32_t sector = first;
    for (;;) {
        if (sector >= volume.limit) {
            return fault(ChainFault::out_of_range, sector);
        }
        if (is_reserved(volume.layout, sector)) {
            return fault(ChainFault::reserved, sector);
        }
        if (seen[sector]) {
            return fault(ChainFault::loop, sector);
        }
        seen[sector] = true;
        chain.sectors.push_back(sector);
        const std::uint16_t word = fat_get(volume, sector);
        if (fat_is_free(word)) {
            return fault(ChainFault::free_sector, sector);
        }
        if (word >= kFatSystemWords) {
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
    if (count > kSectorSize) {
        return fault(ChainFault::count_too_big, last);
    }
    chain.bytes = (chain.sectors.size() - 1) * std::uint64_t{kSectorSize} + count;
    if (count == 0 && length.value_or(1) != 0) {
        return fault(ChainFault::bad_end, last);
    }
    if (length && chain.bytes < *length) {
        return fault(ChainFault::too_short, last);
    }
    return chain;
}

std::vector<std::uint8_t> chain_bytes(const Volume& volume, const ChainRead& chain,
                                      std::uint64_t length) {
    assert(chain.fault == ChainFault::none && length <= chain.bytes);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(length));
    for (const std::uint32_t sector : chain.sectors) {
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kSectorSize, length - bytes.size()));
        const auto from = volume.image.sector(sector);
        bytes.insert(bytes.end(), from.begin(), from.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return bytes;
}

} // namespace reel::mb02
