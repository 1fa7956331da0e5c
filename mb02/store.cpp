#include "mb02/store.hpp"

#include "common/memory.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace reel::mb02 {

namespace {

constexpr std::size_t kBootTemplateSize = 184;
constexpr std::size_t kBootSignatureOffset = 118;

// Sector 0 of a new image up to the end of the boot code; the disk ID and its check byte, the
// geometry words and the end of the boot label are filled in per image.
constexpr std::array<std::uint8_t, kBootTemplateSize> kBootTemplate = {
    0x18, 0x7E, 0x80, 0x02, 0x52, 0x00, 0x0B, 0x00, 0x02, 0x00, 0x01, 0x00, 0x0A, 0x00, 0x04, 0x00,
    0x00, 0x10, 0x02, 0x00, 0x06, 0x00, 0x00, 0xFF, 0x1E, 0x00, 0x03, 0x07, 0x04, 0x08, 0x05, 0x09,
    0x00, 0x02, 0x01, 0x00, 0x00, 0x00, 0x4E, 0x61, 0x6D, 0x65, 0x4F, 0x66, 0x44, 0x69, 0x73, 0x6B,
    0x00, 0x46, 0x30, 0x32, 0x2D, 0x56, 0x33, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x4D, 0x42, 0x2D, 0x30, 0x32, 0x20, 0x77, 0x69, 0x74, 0x68, 0x20, 0x42, 0x53, 0x20, 0x44,
    0x4F, 0x53, 0x20, 0x62, 0x79, 0x20, 0x51, 0x55, 0x49, 0x4E, 0x54, 0x41, 0x52, 0x41, 0x58, 0x00,
    0xAF, 0xD3, 0xFE, 0x3E, 0x03, 0x21, 0x00, 0x40, 0x11, 0x01, 0x40, 0x01, 0x00, 0x01, 0x75, 0xED,
    0xB0, 0x06, 0x06, 0x36, 0x7E, 0xED, 0xB0, 0x04, 0x75, 0xED, 0xB0, 0x3D, 0x20, 0xED, 0x44, 0x4D,
    0x29, 0x29, 0x29, 0x09, 0x01, 0x0C, 0x00, 0x09, 0x7C, 0xE6, 0x03, 0xF6, 0x58, 0x67, 0xEB, 0xED,
    0xA0, 0xEB, 0x06, 0x20, 0x10, 0xFE, 0x18, 0xE6,
};

bool allocate(Store& store, const ConverterGeometry& geometry) {
    store = Store();
    store.geometry = geometry;
    try {
        const std::size_t size = std::size_t{geometry.image_sectors} * kSectorSize;
        store.image.bytes.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void adopt_layout(Store& store) {
    const Mb02BootSector boot = decode_boot_sector(store.image.sector(0));
    store.layout.fat_sectors = boot.fat_sectors;
    store.layout.first_fat = boot.first_fat;
    store.layout.second_fat = boot.second_fat;
    store.layout.root_sector = boot.root_sector;
    store.search_end = static_cast<std::uint32_t>(
        std::min<std::size_t>(store.image.sector_count(), store.layout.fat_words()));
    store.low_cursor = 1;
    store.high_cursor = kFileSearchStart;
    store.entry_cursor_directory = -1;
}

std::span<std::uint8_t> root_sector(Store& store) {
    return store.image.sector(store.layout.root_sector);
}

bool can_take(const Store& store, std::uint32_t sector) {
    return fat_is_free(fat_get(store, sector)) && !is_reserved(store.layout, sector);
}

std::uint32_t search_from(Store& store, std::uint32_t& cursor, std::uint32_t pass_over) {
    while (cursor < store.search_end && !can_take(store, cursor)) {
        ++cursor;
    }
    for (std::uint32_t sector = cursor; sector < store.search_end; ++sector) {
        if (sector != pass_over && can_take(store, sector)) {
            return sector;
        }
    }
    return 0;
}

} // namespace

std::array<std::uint8_t, kDiskIdSize> disk_id_from_seed(std::uint32_t seed) {
    // The C library's additive feedback generator: 31 words of state seeded by a
    // multiplicative congruential step, the first 310 outputs thrown away.
    constexpr std::size_t kDegree = 31;
    constexpr std::size_t kDiscarded = 310;
    std::array<std::int32_t, 3 + kDegree + kDiscarded + kDiskIdSize> r{};
    r[0] = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
    for (std::size_t i = 1; i < kDegree; ++i) {
        const std::int64_t hi = r[i - 1] / 127773;
        const std::int64_t lo = r[i - 1] % 127773;
        std::int64_t word = 16807 * lo - 2836 * hi;
        if (word < 0) {
            word += 2147483647;
        }
        r[i] = static_cast<std::int32_t>(word);
    }
    for (std::size_t i = kDegree; i < kDegree + 3; ++i) {
        r[i] = r[i - kDegree];
    }
    for (std::size_t i = kDegree + 3; i < r.size(); ++i) {
        r[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(r[i - kDegree]) +
                                         static_cast<std::uint32_t>(r[i - 3]));
    }
    std::array<std::uint8_t, kDiskIdSize> id{};
    for (std::size_t k = 0; k < id.size(); ++k) {
        const std::uint32_t value =
            static_cast<std::uint32_t>(r[3 + kDegree + kDiscarded + k]) >> 1;
        id[k] = static_cast<std::uint8_t>(value);
    }
    return id;
}

bool new_image(Store& store, const ConverterGeometry& geometry, std::uint32_t seed) {
    if (!allocate(store, geometry)) {
        return false;
    }
    const auto sector0 = store.image.sector(0);
    std::copy(kBootTemplate.begin(), kBootTemplate.end(), sector0.begin());
    std::copy(geometry.boot_signature.begin(), geometry.boot_signature.end(),
              sector0.begin() + kBootSignatureOffset);
    Mb02BootSector boot = decode_boot_sector(sector0);
    boot.tracks = geometry.tracks;
    boot.sectors_per_track = geometry.sectors_per_track;
    boot.sides = geometry.sides;
    set_disk_id(boot, disk_id_from_seed(seed));
    encode_boot_sector(boot, sector0);
    adopt_layout(store);
    for (const std::uint32_t copy : {store.layout.first_fat, store.layout.second_fat}) {
        format_fat(fat_copy(store.image, copy, store.layout), geometry.image_sectors, store.layout);
    }
    return true;
}

bool load_image(Store& store, const ConverterGeometry& geometry,
                std::span<const std::uint8_t> file) {
    if (!allocate(store, geometry)) {
        return false;
    }
    const std::size_t count = std::min(file.size(), store.image.bytes.size());
    std::copy_n(file.begin(), count, store.image.bytes.begin());
    return true;
}

bool load_image(Store& store, const ConverterGeometry& geometry, ByteBuffer&& file) {
    const std::size_t size = std::size_t{geometry.image_sectors} * kSectorSize;
    if (file.size() > size) {
        return load_image(store, geometry, std::span<const std::uint8_t>(file));
    }
    store = Store();
    store.geometry = geometry;
    try {
        store.image.bytes = std::move(file);
        store.image.bytes.resize(size, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

ImageCheck check_image(Store& store, std::uint8_t directory) {
    const auto sector0 = store.image.sector(0);
    if (sector0[3] != 2 || sector0[32] != 0 || sector0[37] != 0) {
        return ImageCheck::not_mb02;
    }
    const Mb02BootSector boot = decode_boot_sector(sector0);
    if (boot.tracks != store.geometry.tracks ||
        boot.sectors_per_track != store.geometry.sectors_per_track ||
        boot.sides != store.geometry.sides || boot.format_one != 1) {
        return ImageCheck::unsupported;
    }
    adopt_layout(store);
    if (!layout_fits(store.layout, store.image.sector_count())) {
        return ImageCheck::not_mb02;
    }
    const Mb02RootSlot slot = decode_root_slot(root_sector(store), directory);
    if (slot.exists()) {
        const Chain chain = follow_chain(store.image, store.layout, slot.first_sector());
        if (chain.status != ChainStatus::ok) {
            return ImageCheck::not_mb02;
        }
        // A directory sector the FAT calls free would be handed out for file data and
        // overwritten.
        if (fat_is_free(fat_get(store, chain.sectors.back()))) {
            return ImageCheck::not_mb02;
        }
    }
    return ImageCheck::usable;
}

std::uint16_t fat_get(const Store& store, std::uint32_t sector) {
    return fat_word(fat_copy(store.image, store.layout.first_fat, store.layout), sector);
}

void fat_set(Store& store, std::uint32_t sector, std::uint16_t word) {
    set_fat_word(fat_copy(store.image, store.layout.first_fat, store.layout), sector, word);
    set_fat_word(fat_copy(store.image, store.layout.second_fat, store.layout), sector, word);
    // The converters never free a sector, but the searches must stay exact should anyone do.
    if (fat_is_free(word) && sector != 0) {
        store.low_cursor = std::min(store.low_cursor, sector);
        store.high_cursor = std::max(kFileSearchStart, std::min(store.high_cursor, sector));
    }
}

std::uint32_t find_free_sector(Store& store, std::uint32_t pass_over, bool low_start) {
    return low_start ? search_from(store, store.low_cursor, pass_over)
                     : search_from(store, store.high_cursor, pass_over);
}

void update_fat_checksum(Store& store) {
    const std::uint8_t sum =
        fat_checksum(fat_copy(store.image, store.layout.first_fat, store.layout));
    fat_copy(store.image, store.layout.first_fat, store.layout)[1] = sum;
    fat_copy(store.image, store.layout.second_fat, store.layout)[1] = sum;
}

bool create_directory(Store& store, std::uint8_t directory, const Name& name) {
    const std::uint32_t sector = find_free_sector(store, 0, true);
    if (sector == 0) {
        return false;
    }
    store.entry_cursor_directory = -1;
    encode_root_slot(make_root_slot(sector, name), root_sector(store), directory);
    fat_set(store, sector, kFatFullLast);
    format_directory_sector(store.image.sector(sector), name);
    return true;
}

bool ensure_directory(Store& store, std::uint8_t directory, const Name& name) {
    if (decode_root_slot(root_sector(store), directory).exists()) {
        return true;
    }
    return create_directory(store, directory, name);
}

bool add_entry(Store& store, std::uint8_t directory, const Mb02DirEntry& entry) {
    std::uint32_t sector = decode_root_slot(root_sector(store), directory).first_sector();
    std::size_t first_index = 0;
    if (store.entry_cursor_directory == directory) {
        sector = store.entry_cursor_sector;
        first_index = store.entry_cursor_index;
    }
    const auto encoded = encode_entry(entry);
    // The chain was checked when the image was accepted and only grows by sound links since;
    // the bounds still hold should that ever change, so a damaged chain can never be walked
    // for ever or outside the image.
    for (std::uint32_t steps = 0; steps <= store.search_end; ++steps) {
        if (sector >= store.search_end || is_reserved(store.layout, sector)) {
            return false;
        }
        const auto bytes = store.image.sector(sector);
        for (std::size_t i = first_index; i < kEntriesPerSector; ++i) {
            const auto slot = entry_bytes(bytes, i);
            if (!entry_occupied(slot[0])) {
                std::copy(encoded.begin(), encoded.end(), slot.begin());
                store.entry_cursor_directory = directory;
                store.entry_cursor_sector = sector;
                store.entry_cursor_index = i + 1;
                return true;
            }
        }
        first_index = 0;
        const std::uint16_t word = fat_get(store, sector);
        if (fat_continues(word)) {
            sector = fat_next(word);
            continue;
        }
        const std::uint32_t grown = find_free_sector(store, entry.first_sector, true);
        if (grown == 0) {
            return false;
        }
        fat_set(store, sector, static_cast<std::uint16_t>(kFatContinues | grown));
        fat_set(store, grown, kFatFullLast);
        const auto fresh = store.image.sector(grown);
        std::fill(fresh.begin(), fresh.end(), 0);
        sector = grown;
    }
    return false;
}

bool store_file_data(Store& store, const Mb02DirEntry& entry,
                     std::span<const std::uint8_t> source) {
    std::int64_t remaining = static_cast<std::int32_t>(entry.file_length);
    std::uint32_t current = entry.first_sector;
    std::size_t read = 0;
    const auto copy_into = [&](std::uint32_t sector, std::size_t count) {
        const std::size_t available = read < source.size() ? source.size() - read : 0;
        const std::size_t n = std::min(count, available);
        if (n > 0) {
            std::memcpy(store.image.sector(sector).data(), source.data() + read, n);
        }
        read += count;
    };
    if (remaining <= 0) {
        return true;
    }
    while (remaining > static_cast<std::int64_t>(kSectorSize)) {
        copy_into(current, kSectorSize);
        std::uint32_t next = find_free_sector(store, current, false);
        if (next == 0) {
            next = find_free_sector(store, current, true);
        }
        if (next == 0) {
            return false;
        }
        fat_set(store, current, static_cast<std::uint16_t>(kFatContinues | next));
        remaining -= static_cast<std::int64_t>(kSectorSize);
        current = next;
    }
    const auto count = static_cast<std::size_t>(remaining);
    copy_into(current, count < kSectorSize ? count + 1 : count);
    fat_set(store, current, static_cast<std::uint16_t>(kFatUsed | count));
    return true;
}

} // namespace reel::mb02
