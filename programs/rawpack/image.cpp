// rawpack's image: a new or existing MB-02 disk and the raw files stored into it.

#include "programs/rawpack/image.hpp"

#include "common/memory.hpp"

#include <algorithm>
#include <cstring>

namespace reel {

using namespace mb02;

namespace {

constexpr std::uint8_t kBootStart[] = {0x18, 0x7E, 0x80, 0x02};
constexpr std::size_t kBootFiller = 23;
constexpr std::uint8_t kBootConstants[] = {0x1E, 0x00, 0x03, 0x07, 0x04, 0x08, 0x05,
                                           0x09, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
constexpr std::size_t kBootConstantsAt = 24;
constexpr char kDiskName[] = "rawpack1.0";
constexpr char kDiskText[] = "by tessel/quorin";
constexpr std::size_t kDiskTextAt = 48;

constexpr std::uint8_t kFileType = 3;
constexpr std::uint16_t kFileParam = 0x8000;
constexpr std::uint8_t kDataFlag = 0xFF;
constexpr std::uint8_t kFatByte0 = 1;

// rawpack marks every FAT it writes so in byte 0. No sector owns that byte, and nothing a run
// does reads it, so it is set as soon as the image is in memory.
void mark_fat(RawpackDisk& disk) {
    fat_copy(disk.image, disk.layout.first_fat, disk.layout)[0] = kFatByte0;
}

} // namespace

std::array<std::uint8_t, kNameSize> rawpack_directory_name() {
    return {'r', 'a', 'w', 'p', 'a', 'c', 'k', 0, 0, 0};
}

RawpackDisk new_rawpack_image(std::uint16_t tracks, std::uint16_t sectors_per_track,
                              std::uint16_t surfaces, std::uint32_t sectors) {
    RawpackDisk disk;
    disk.policy = kRawpackPolicy;
    disk.image.bytes.assign(std::size_t{sectors} * kSectorSize, 0);
    const Layout layout = layout_for(sectors);

    auto boot_bytes = disk.image.sector(0);
    std::copy(std::begin(kBootStart), std::end(kBootStart), boot_bytes.begin());
    boot_bytes[kBootFiller] = 0xFF;
    std::copy(std::begin(kBootConstants), std::end(kBootConstants),
              boot_bytes.begin() + kBootConstantsAt);
    std::memcpy(boot_bytes.data() + kDiskTextAt, kDiskText, sizeof kDiskText - 1);

    Mb02BootSector boot;
    set_boot_geometry(boot, tracks, sectors_per_track, surfaces, layout);
    std::memcpy(boot.disk_name.data(), kDiskName, boot.disk_name.size());
    LcgRandom random;
    std::array<std::uint8_t, kDiskIdSize> id;
    for (std::uint8_t& byte : id) {
        byte = static_cast<std::uint8_t>(random.next());
    }
    set_disk_id(boot, id);
    encode_boot_sector(boot, boot_bytes);

    adopt_layout(disk, layout);
    format_fat(fat_copy(disk.image, layout.first_fat, layout), sectors, layout);
    mark_fat(disk);
    return disk;
}

std::optional<RawpackDisk> load_rawpack_image(Mb02Image image) {
    if (image.sector_count() == 0) {
        return std::nullopt;
    }
    const Layout layout = layout_from_boot(image.sector(0), LayoutWords::low_bytes);
    if (!layout_fits(layout, image.sector_count())) {
        return std::nullopt;
    }
    RawpackDisk disk;
    disk.policy = kRawpackPolicy;
    disk.image = std::move(image);
    adopt_layout(disk, layout);
    for (std::uint32_t n = static_cast<std::uint32_t>(disk.image.sector_count());
         n < layout.fat_words(); ++n) {
        if (fat_is_free(fat_get(disk, n))) {
            return std::nullopt;
        }
    }
    mark_fat(disk);
    return disk;
}

std::size_t free_space_bytes(const RawpackDisk& disk) {
    return std::size_t{free_sector_count(disk)} * kSectorSize;
}

std::array<std::uint8_t, kNameSize> stored_file_name(std::string_view output_path) {
    std::array<std::uint8_t, kNameSize> name;
    name.fill(' ');
    const std::string_view head = output_path.substr(0, kNameSize);
    const std::string_view stem = head.substr(0, head.find('.'));
    std::copy(stem.begin(), stem.end(), name.begin());
    return name;
}

StoreStatus store_file(RawpackDisk& disk, std::size_t directory, const StoredFile& file,
                       std::size_t length, const FileSource& source) {
    const Mb02RootSlot slot =
        decode_root_slot(disk.image.sector(disk.layout.root_sector), directory);
    if (slot.exists()) {
        if (!directory_chain(disk, slot.first_sector())) {
            return StoreStatus::damaged;
        }
    } else if (!create_directory(disk, directory, rawpack_directory_name())) {
        return StoreStatus::no_directory_room;
    }
    const auto place = reserve_entry(disk, directory, 0);
    if (!place) {
        return StoreStatus::no_entry_room;
    }

    Mb02DirEntry entry;
    entry.kind = kEntryTapeFile;
    entry.type = kFileType;
    entry.name = file.name;
    entry.data_length = static_cast<std::uint16_t>(length);
    entry.param1 = kFileParam;
    entry.param2 = kFileParam;
    entry.address = file.start_address;
    entry.file_length = static_cast<std::uint32_t>(length);
    entry.flag = kDataFlag;

    // The entry's slot is taken before the data's first sector is searched: a directory that
    // had to grow takes its new sector first.
    const std::uint32_t first = find_data_sector(disk, 0);
    if (first == 0) {
        return StoreStatus::no_data_room;
    }
    entry.first_sector = static_cast<std::uint16_t>(first);
    const auto encoded = encode_entry(entry);
    std::copy(encoded.begin(), encoded.end(), place->begin());

    // An empty file still takes one sector, which records no bytes.
    const std::size_t sectors = std::max<std::size_t>(1, (length + kSectorSize - 1) / kSectorSize);
    const auto last = static_cast<std::uint32_t>(length - (sectors - 1) * kSectorSize);
    std::vector<std::uint32_t> data_sectors;
    data_sectors.reserve(sectors);
    if (!allocate_chain(disk, first, sectors, last,
                        [&](std::uint32_t sector) { data_sectors.push_back(sector); })) {
        return StoreStatus::no_data_room;
    }
    // The sectors are chosen first and the bytes read afterwards, a run of neighbouring sectors
    // at a time: the choice depends on the FAT alone, and the runs of a fresh disk are long.
    std::size_t left = length;
    for (std::size_t i = 0; i < data_sectors.size() && left > 0;) {
        std::size_t run = 1;
        while (i + run < data_sectors.size() && data_sectors[i + run] == data_sectors[i] + run) {
            ++run;
        }
        const std::size_t count = std::min(left, run * kSectorSize);
        if (!source(std::span<std::uint8_t>(disk.image.sector(data_sectors[i]).data(), count))) {
            return StoreStatus::read_failed;
        }
        left -= count;
        i += run;
    }
    return StoreStatus::ok;
}

} // namespace reel
