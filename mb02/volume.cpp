// Allocation, directories, entries and the sealing of the FAT on an MB-02 volume in memory.
#include "mb02/volume.hpp"

#include "common/bytes.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

namespace reel::mb02 {

void adopt_layout(Volume& volume, const Layout& layout) {
    assert(layout_fits(layout, volume.image.sector_count()));
    volume.layout = layout;
    volume.limit = sector_limit(volume.image.sector_count(), layout);
    volume.low_cursor = 1;
    volume.data_cursor = volume.policy.data_start;
    volume.entry_cursor_directory = -1;
}

ChainSpace chain_space(const Volume& volume) {
    return chain_space(volume.image.bytes, volume.layout);
}

ChainRead read_chain(const Volume& volume, std::uint32_t first, std::optional<std::uint64_t> length,
                     SectorOwners* owners, std::int32_t owner) {
    return read_chain(chain_space(volume), first, length, owners, owner);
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

// Where the searches end: every sector handed out must be one a link word can name.
std::uint32_t allocation_end(const Volume& volume) {
    return std::min(volume.limit, kLinkableSectors);
}

std::uint32_t search_from(Volume& volume, std::uint32_t& cursor, std::uint32_t pass_over) {
    const std::uint32_t end = allocation_end(volume);
    while (cursor < end && !can_take(volume, cursor)) {
        ++cursor;
    }
    if (cursor >= end) {
        return 0;
    }
    if (cursor != pass_over) {
        return cursor;
    }
    for (std::uint32_t sector = cursor + 1; sector < end; ++sector) {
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
    for (std::uint32_t n = 1; n < allocation_end(volume); ++n) {
        count += can_take(volume, n) ? 1 : 0;
    }
    return count;
}

std::optional<std::vector<std::uint32_t>> directory_chain(const Volume& volume,
                                                          std::uint32_t first) {
    ChainRead chain = read_chain(volume, first);
    if (chain.fault != ChainFault::none) {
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
            if (!entry_in_use(slot[0])) {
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

formats::Opening reading_verdict(std::span<const std::uint8_t> file) {
    const auto expected = image_sectors(file);
    if (!expected) {
        return formats::Opening::not_image;
    }
    const std::uint32_t sectors = *expected;
    if (file.size() != std::size_t{sectors} * kSectorSize ||
        !layout_fits(layout_from_boot(file.first(kSectorSize)), sectors)) {
        return formats::Opening::damaged;
    }
    return formats::Opening::usable;
}

Opened open_for_reading(ByteBuffer file) {
    Opened opened;
    opened.verdict = reading_verdict(file);
    if (opened.verdict == formats::Opening::usable) {
        const Layout layout = layout_from_boot(std::span(file).first(kSectorSize));
        opened.volume.image.bytes = std::move(file);
        adopt_layout(opened.volume, layout);
    }
    return opened;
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
