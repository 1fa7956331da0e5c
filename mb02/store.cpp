// Formatting, loading, accepting and filling the converters' MB-02 images.
#include "mb02/store.hpp"

#include "common/c_random.hpp"
#include "common/memory.hpp"

#include <algorithm>
#include <cstring>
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

void allocate(Store& store, const ConverterGeometry& geometry) {
    store = Store();
    store.geometry = geometry;
    store.policy = kConverterPolicy;
    store.image.bytes.assign(std::size_t{geometry.image_sectors} * kSectorSize, 0);
}

} // namespace

std::array<std::uint8_t, kDiskIdSize> disk_id_from_seed(std::uint32_t seed) {
    CLibraryRandom random(seed);
    std::array<std::uint8_t, kDiskIdSize> id{};
    for (std::uint8_t& byte : id) {
        byte = static_cast<std::uint8_t>(random.next());
    }
    return id;
}

void new_image(Store& store, const ConverterGeometry& geometry, std::uint32_t seed) {
    allocate(store, geometry);
    const auto sector0 = store.image.sector(0);
    std::copy(kBootTemplate.begin(), kBootTemplate.end(), sector0.begin());
    std::copy(geometry.boot_signature.begin(), geometry.boot_signature.end(),
              sector0.begin() + kBootSignatureOffset);
    Mb02BootSector boot = decode_boot_sector(sector0);
    // The template's layout words are those of the converters' disks; any other size lays its
    // FAT copies out as rawpack does.
    const Layout layout = layout_for(geometry.image_sectors);
    set_boot_geometry(boot, geometry.tracks, geometry.sectors_per_track, geometry.sides, layout);
    set_disk_id(boot, disk_id_from_seed(seed));
    encode_boot_sector(boot, sector0);
    adopt_layout(store, layout);
    for (const std::uint32_t copy : {store.layout.first_fat, store.layout.second_fat}) {
        format_fat(fat_copy(store.image, copy, store.layout), geometry.image_sectors, store.layout);
    }
}

void load_image(Store& store, const ConverterGeometry& geometry,
                std::span<const std::uint8_t> file) {
    allocate(store, geometry);
    const std::size_t count = std::min(file.size(), store.image.bytes.size());
    std::copy_n(file.begin(), count, store.image.bytes.begin());
}

void load_image(Store& store, const ConverterGeometry& geometry, ByteBuffer&& file) {
    const std::size_t size = std::size_t{geometry.image_sectors} * kSectorSize;
    if (file.size() > size) {
        load_image(store, geometry, std::span<const std::uint8_t>(file));
        return;
    }
    store = Store();
    store.geometry = geometry;
    store.policy = kConverterPolicy;
    store.image.bytes = std::move(file);
    store.image.bytes.resize(size, 0);
}

formats::Opening check_image(Store& store, std::uint8_t directory) {
    const auto sector0 = store.image.sector(0);
    if (!is_mb02_image(sector0) || !boot_constants_hold(sector0)) {
        return formats::Opening::not_image;
    }
    const Mb02BootSector boot = decode_boot_sector(sector0);
    if (boot.tracks != store.geometry.tracks ||
        boot.sectors_per_track != store.geometry.sectors_per_track ||
        boot.sides != store.geometry.sides || boot.format_one != 1) {
        return formats::Opening::unsupported;
    }
    const Layout layout = layout_from_boot(sector0);
    if (!layout_fits(layout, store.image.sector_count())) {
        return formats::Opening::damaged;
    }
    adopt_layout(store, layout);
    const Mb02RootSlot slot = decode_root_slot(store.image.sector(layout.root_sector), directory);
    if (slot.exists() && !directory_chain(store, slot.first_sector())) {
        return formats::Opening::damaged;
    }
    return formats::Opening::usable;
}

bool ensure_directory(Store& store, std::uint8_t directory, const Name& name) {
    if (decode_root_slot(store.image.sector(store.layout.root_sector), directory).exists()) {
        return true;
    }
    return create_directory(store, directory, name);
}

bool add_entry(Store& store, std::uint8_t directory, const Mb02DirEntry& entry) {
    const auto slot = reserve_entry(store, directory, entry.first_sector);
    if (!slot) {
        return false;
    }
    const auto encoded = encode_entry(entry);
    std::copy(encoded.begin(), encoded.end(), slot->begin());
    return true;
}

bool store_file_data(Store& store, const Mb02DirEntry& entry,
                     std::span<const std::uint8_t> source) {
    // The length is read as the signed number a tape stream's reader would take it for.
    const std::int64_t length = static_cast<std::int32_t>(entry.file_length);
    if (length <= 0) {
        return true;
    }
    const auto size = static_cast<std::size_t>(length);
    const std::size_t sectors = (size + kSectorSize - 1) / kSectorSize;
    const auto last = static_cast<std::uint32_t>(size - (sectors - 1) * kSectorSize);
    // Like a read from a tape stream, the last sector also takes the byte after the file when
    // there is room.
    std::size_t wanted = size + (last < kSectorSize ? 1 : 0);
    std::span<const std::uint8_t> bytes = source.first(std::min(source.size(), wanted));
    return allocate_chain(store, entry.first_sector, sectors, last, [&](std::uint32_t sector) {
        const std::size_t take = std::min(wanted, kSectorSize);
        const std::size_t count = std::min(bytes.size(), take);
        const auto at = store.image.sector(sector).begin();
        std::copy_n(bytes.begin(), count, at);
        // What the source no longer holds reads as zeros: a free sector may still hold a
        // deleted file's bytes, which must not leak into this one.
        std::fill(at + static_cast<std::ptrdiff_t>(count), at + static_cast<std::ptrdiff_t>(take),
                  std::uint8_t{0});
        bytes = bytes.subspan(count);
        wanted -= take;
    });
}

} // namespace reel::mb02
