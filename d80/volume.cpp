// Formatting, loading, allocating, storing and reading back files on a D80 image in memory.

#include "d80/volume.hpp"

#include "common/c_random.hpp"
#include "common/names.hpp"

#include <algorithm>

namespace reel::d80 {

namespace {

constexpr std::uint32_t kLastTableSector = 5;

constexpr std::array<std::uint8_t, kInfoSize> kInfoTemplate{
    0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x01, 0x14, 0x50, 0x28,
    0x00, 0x14, 0x28, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x44, 0x4F, 0x53};

D80Image image_with_info(ByteBuffer bytes, std::size_t held) {
    D80Image image;
    image.bytes = std::move(bytes);
    image.held = held;
    image.info = disk_info_from_bytes(
        std::span<const std::uint8_t, kInfoSize>(image.bytes.data() + kInfoOffset, kInfoSize));
    return image;
}

std::uint32_t sector_count(const D80Image& image) {
    return static_cast<std::uint32_t>(image.bytes.size() / kSectorSize);
}

// Disk flags beyond the template's: a disk of 40 tracks or fewer is a 40-track drive's, and so
// is the drive the system sector names (bytes 181-183), so that a D40 reads it as its own.
constexpr std::uint8_t kFortyTrackDriveFlag = 0x08;
constexpr std::uint8_t kFortyTracks = 40;
// Where the drive's flags, cylinders and sectors (bytes 181-183) lie in the template's tail.
constexpr std::size_t kDriveAt = 1;

void set_geometry(D80DiskInfo& info, const Geometry& geometry) {
    auto& flags = info.format[1];
    flags = static_cast<std::uint8_t>(geometry.sides == 2 ? flags | kTwoSidesFlag
                                                          : flags & ~kTwoSidesFlag);
    info.format[2] = geometry.tracks;
    info.format[3] = geometry.sectors_per_track;
    if (geometry.tracks <= kFortyTracks) {
        flags |= kFortyTrackDriveFlag;
        const auto drive = info.fixed_tail.begin() + kDriveAt;
        drive[0] = flags;
        drive[1] = kFortyTracks;
        drive[2] = geometry.sectors_per_track;
    }
}

} // namespace

std::array<std::uint8_t, 2> disk_id_from_seed(std::uint32_t seed) {
    CLibraryRandom random(seed);
    const auto first = static_cast<std::uint8_t>(random.next());
    return {first, static_cast<std::uint8_t>(random.next())};
}

D80Image create_d80_image(const std::string& path, std::uint32_t seed) {
    return create_d80_image(take_base_name<10>(path), seed);
}

D80Image create_d80_image(const std::array<std::uint8_t, 10>& name, std::uint32_t seed,
                          const Geometry& geometry) {
    ByteBuffer bytes(geometry.image_size(), kNeverUsed);
    // System sector and table start zeroed; directory and data read 0xE5 (free slots).
    std::fill_n(bytes.begin(), 6 * kSectorSize, std::uint8_t{0});

    D80Image image;
    image.bytes = std::move(bytes);
    image.held = image.bytes.size();
    D80DiskInfo& info = image.info;
    info = disk_info_from_bytes(kInfoTemplate);
    info.disk_name = name;
    info.disk_id = disk_id_from_seed(seed);
    set_geometry(info, geometry);
    disk_info_to_bytes(
        info, std::span<std::uint8_t, kInfoSize>(image.bytes.data() + kInfoOffset, kInfoSize));

    // The last nibble of each table sector belongs to no value; the format marks it like the
    // unavailable sectors.
    for (std::uint32_t sector = 1; sector <= kLastTableSector; ++sector) {
        image.bytes[sector * kSectorSize + 511] |= 0x0D;
    }
    for (std::uint32_t n = 0; n < kFirstDataSector; ++n) {
        d80_fat_set(image, n, kFatUnavailable);
    }
    for (std::uint32_t n = geometry.sectors(); n < kTableValues; ++n) {
        d80_fat_set(image, n, kFatUnavailable);
    }
    image.free_from = kFirstDataSector;
    return image;
}

D80Image load_d80_image(std::span<const std::uint8_t> file, std::size_t capacity) {
    // The table and the disk information must lie inside the array whatever the file holds.
    capacity = std::max(capacity, 6 * kSectorSize);
    ByteBuffer bytes(capacity, 0);
    const std::size_t held = std::min(file.size(), capacity);
    std::copy_n(file.begin(), held, bytes.begin());
    return image_with_info(std::move(bytes), held);
}

D80Image load_d80_image(ByteBuffer&& file, std::size_t capacity) {
    capacity = std::max(capacity, 6 * kSectorSize);
    const std::size_t held = std::min(file.size(), capacity);
    file.resize(capacity, 0);
    return image_with_info(std::move(file), held);
}

std::uint32_t disk_sectors(const D80Image& image) {
    return std::min({geometry_of(image.info).sectors(), sector_count(image), kTableValues});
}

std::uint16_t d80_fat_get(const D80Image& image, std::uint32_t sector) {
    return table_value(image.bytes, sector);
}

void d80_fat_set(D80Image& image, std::uint32_t sector, std::uint16_t value) {
    set_table_value(image.bytes, sector, value);
    if ((value & 0xFFF) == kFatFree && sector < image.free_from && sector >= kFirstDataSector) {
        image.free_from = sector;
    }
}

std::uint32_t d80_find_free_sector(D80Image& image, std::uint32_t pass_over) {
    // Sectors 0-13 are never handed out, whatever a damaged table says about them.
    const std::uint32_t end = disk_sectors(image);
    std::uint32_t n = std::max(image.free_from, kFirstDataSector);
    while (n < end && d80_fat_get(image, n) != kFatFree) {
        ++n;
    }
    image.free_from = n;
    if (n < end && n == pass_over) {
        ++n;
        while (n < end && d80_fat_get(image, n) != kFatFree) {
            ++n;
        }
    }
    return n < end ? n : 0;
}

bool d80_add_entry(D80Image& image, const D80DirEntry& entry) {
    for (const std::size_t offset : directory_slot_offsets()) {
        if (slot_is_free(image.bytes[offset])) {
            const auto bytes = entry_to_bytes(entry);
            std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + offset);
            return true;
        }
    }
    return false;
}

bool d80_store_file(D80Image& image, const D80DirEntry& entry,
                    std::span<const std::uint8_t> source) {
    std::uint32_t s = entry.first_sector;
    if (s < kFirstDataSector || s >= sector_count(image)) {
        return false;
    }
    if (entry.length == 0) {
        d80_fat_set(image, s, kFatEmptyFile);
        return true;
    }
    // Copies what the source still holds into the sector; what it no longer holds reads as
    // zeros, never as what a free sector held before.
    const auto take = [&](std::size_t count) {
        const std::size_t available = std::min(count, source.size());
        const auto at = image.bytes.begin() + s * kSectorSize;
        std::copy_n(source.begin(), available, at);
        std::fill(at + static_cast<std::ptrdiff_t>(available),
                  at + static_cast<std::ptrdiff_t>(count), std::uint8_t{0});
        source = source.subspan(available);
    };
    std::size_t remaining = entry.length;
    while (remaining > kSectorSize) {
        take(kSectorSize);
        const std::uint32_t next = d80_find_free_sector(image, s);
        if (next == 0) {
            return false;
        }
        d80_fat_set(image, s, static_cast<std::uint16_t>(next));
        s = next;
        remaining -= kSectorSize;
    }
    take(remaining);
    d80_fat_set(image, s, static_cast<std::uint16_t>(kFatLast + entry.length % 512));
    std::fill(image.bytes.begin() + s * kSectorSize + remaining,
              image.bytes.begin() + (s + 1) * kSectorSize, std::uint8_t{0});
    return true;
}

ExportStatus d80_export_file(const D80Image& image, const D80DirEntry& entry, const Sink& sink) {
    std::size_t remaining = entry.length;
    bool past_held = false;
    bool sink_failed = false;
    const ChainEnd end =
        walk_chain(image.bytes, entry.first_sector, [&](std::uint32_t sector, std::size_t used) {
            const std::size_t give = std::min(used, remaining);
            if (give == 0) {
                return true;
            }
            // Bytes past what the file held are the loader's zeros, not the file's.
            const std::size_t at = std::size_t{sector} * kSectorSize;
            if (at + give > image.held) {
                past_held = true;
                return false;
            }
            if (!sink(std::span<const std::uint8_t>(image.bytes.data() + at, give))) {
                sink_failed = true;
                return false;
            }
            remaining -= give;
            return true;
        });
    if (sink_failed) {
        return ExportStatus::sink_failed;
    }
    return past_held || end.fault || remaining != 0 ? ExportStatus::broken_chain : ExportStatus::ok;
}

} // namespace reel::d80
