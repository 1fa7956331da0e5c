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

std::span<std::uint8_t> first_fat(RawpackDisk& disk) {
    return fat_copy(disk.image, disk.layout.first_fat, disk.layout);
}

std::span<const std::uint8_t> first_fat(const RawpackDisk& disk) {
    return fat_copy(disk.image, disk.layout.first_fat, disk.layout);
}

// A chain link holds 14 bits, so sectors from 16384 on cannot be given out even where a large
// FAT has words for them.
bool allocatable(const RawpackDisk& disk, std::uint32_t sector) {
    return sector < kMaxSectors && disk.image.has_sector(sector) &&
           !is_reserved(disk.layout, sector);
}

std::optional<std::uint32_t> create_directory(RawpackDisk& disk, std::size_t directory) {
    const auto sector = first_free_sector(disk);
    if (!sector) {
        return std::nullopt;
    }
    const auto name = rawpack_directory_name();
    encode_root_slot(make_root_slot(*sector, name), disk.image.sector(disk.layout.root_sector),
                     directory);
    set_fat_word(first_fat(disk), *sector, kFatFullLast);
    format_directory_sector(disk.image.sector(*sector), name);
    return sector;
}

// The sectors of an existing directory, or nothing when its chain is unsafe to follow. A sector
// the FAT calls free would be handed out again and overwritten, so it counts as damage too.
std::optional<std::vector<std::uint32_t>> directory_chain(const RawpackDisk& disk,
                                                          std::uint32_t first) {
    Chain chain = follow_chain(disk.image, disk.layout, first);
    if (chain.status != ChainStatus::ok) {
        return std::nullopt;
    }
    const auto fat = first_fat(disk);
    for (const std::uint32_t sector : chain.sectors) {
        if (fat_is_free(fat_word(fat, sector))) {
            return std::nullopt;
        }
    }
    return std::move(chain.sectors);
}

struct EntrySlot {
    std::uint32_t sector = 0;
    std::size_t index = 0;
};

std::optional<EntrySlot> free_entry(const RawpackDisk& disk,
                                    const std::vector<std::uint32_t>& chain) {
    for (const std::uint32_t sector : chain) {
        const auto bytes = disk.image.sector(sector);
        for (std::size_t i = 0; i < kEntriesPerSector; ++i) {
            if (!entry_occupied(bytes[i * kEntrySize])) {
                return EntrySlot{sector, i};
            }
        }
    }
    return std::nullopt;
}

} // namespace

std::array<std::uint8_t, kNameSize> rawpack_directory_name() {
    return {'r', 'a', 'w', 'p', 'a', 'c', 'k', 0, 0, 0};
}

RawpackDisk new_rawpack_image(std::uint16_t tracks, std::uint16_t sectors_per_track,
                              std::uint16_t surfaces, std::uint32_t sectors) {
    RawpackDisk disk;
    disk.image.bytes.assign(std::size_t{sectors} * kSectorSize, 0);
    disk.layout = layout_for(sectors);

    auto boot_bytes = disk.image.sector(0);
    std::copy(std::begin(kBootStart), std::end(kBootStart), boot_bytes.begin());
    boot_bytes[kBootFiller] = 0xFF;
    std::copy(std::begin(kBootConstants), std::end(kBootConstants),
              boot_bytes.begin() + kBootConstantsAt);
    std::memcpy(boot_bytes.data() + kDiskTextAt, kDiskText, sizeof kDiskText - 1);

    Mb02BootSector boot;
    set_boot_geometry(boot, tracks, sectors_per_track, surfaces, disk.layout);
    std::memcpy(boot.disk_name.data(), kDiskName, boot.disk_name.size());
    LcgRandom random;
    std::array<std::uint8_t, kDiskIdSize> id;
    for (std::uint8_t& byte : id) {
        byte = static_cast<std::uint8_t>(random.next());
    }
    set_disk_id(boot, id);
    encode_boot_sector(boot, boot_bytes);

    format_fat(first_fat(disk), sectors, disk.layout);
    return disk;
}

std::optional<RawpackDisk> load_rawpack_image(Mb02Image image) {
    if (image.sector_count() == 0) {
        return std::nullopt;
    }
    const auto boot = image.sector(0);
    RawpackDisk disk;
    disk.layout.fat_sectors = boot[kBootFatSectors];
    disk.layout.first_fat = boot[kBootFirstFat];
    disk.layout.second_fat = disk.layout.first_fat + disk.layout.fat_sectors;
    disk.layout.root_sector = boot[kBootRootSector];
    if (!layout_fits(disk.layout, image.sector_count())) {
        return std::nullopt;
    }
    disk.image = std::move(image);
    const auto fat = first_fat(disk);
    for (std::uint32_t n = static_cast<std::uint32_t>(disk.image.sector_count());
         n < disk.layout.fat_words(); ++n) {
        if (fat_is_free(fat_word(fat, n))) {
            return std::nullopt;
        }
    }
    return disk;
}

std::size_t free_space_bytes(const RawpackDisk& disk) {
    const auto fat = first_fat(disk);
    std::size_t count = 0;
    for (std::uint32_t n = 1; n < disk.layout.fat_words(); ++n) {
        if (fat_is_free(fat_word(fat, n)) && allocatable(disk, n)) {
            ++count;
        }
    }
    return count * kSectorSize;
}

std::optional<std::uint32_t> first_free_sector(RawpackDisk& disk) {
    const auto fat = first_fat(disk);
    std::uint32_t n = disk.search_from;
    while (n < disk.layout.fat_words() &&
           !(fat_is_free(fat_word(fat, n)) && allocatable(disk, n))) {
        ++n;
    }
    disk.search_from = n;
    if (n >= disk.layout.fat_words()) {
        return std::nullopt;
    }
    return n;
}

std::array<std::uint8_t, kNameSize> stored_file_name(std::string_view output_path) {
    std::array<std::uint8_t, kNameSize> name;
    name.fill(' ');
    const std::string_view head = output_path.substr(0, kNameSize);
    const std::string_view stem = head.substr(0, head.find('.'));
    std::copy(stem.begin(), stem.end(), name.begin());
    return name;
}

StoreStatus store_file(RawpackDisk& disk, std::size_t directory, const StoredFile& file) {
    std::span<const std::uint8_t> rest = file.data;
    return store_file(disk, directory, file, file.data.size(), [&](std::span<std::uint8_t> out) {
        std::copy_n(rest.begin(), out.size(), out.begin());
        rest = rest.subspan(out.size());
        return true;
    });
}

StoreStatus store_file(RawpackDisk& disk, std::size_t directory, const StoredFile& file,
                       std::size_t length, const FileSource& source) {
    const Mb02RootSlot slot =
        decode_root_slot(disk.image.sector(disk.layout.root_sector), directory);
    std::vector<std::uint32_t> chain;
    if (slot.exists()) {
        auto existing = directory_chain(disk, slot.first_sector());
        if (!existing) {
            return StoreStatus::damaged;
        }
        chain = std::move(*existing);
    } else {
        const auto first = create_directory(disk, directory);
        if (!first) {
            return StoreStatus::no_directory_room;
        }
        chain.push_back(*first);
    }

    auto place = free_entry(disk, chain);
    if (!place) {
        const auto grown = first_free_sector(disk);
        if (!grown) {
            return StoreStatus::no_entry_room;
        }
        auto fat = first_fat(disk);
        set_fat_word(fat, chain.back(), static_cast<std::uint16_t>(kFatContinues | *grown));
        set_fat_word(fat, *grown, kFatFullLast);
        auto bytes = disk.image.sector(*grown);
        std::fill(bytes.begin(), bytes.end(), 0);
        place = EntrySlot{*grown, 0};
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

    // The entry must be in the directory before the data's first sector is searched: a
    // directory grown above takes its sector first.
    auto current = first_free_sector(disk);
    if (!current) {
        return StoreStatus::no_data_room;
    }
    entry.first_sector = static_cast<std::uint16_t>(*current);
    const auto encoded = encode_entry(entry);
    std::copy(encoded.begin(), encoded.end(),
              entry_bytes(disk.image.sector(place->sector), place->index).begin());

    // The sectors are chosen first and the bytes read afterwards, a run of neighbouring
    // sectors at a time: the choice depends on the FAT alone, and the runs of a fresh disk
    // are long.
    auto fat = first_fat(disk);
    const std::size_t sectors = std::max<std::size_t>(1, (length + kSectorSize - 1) / kSectorSize);
    std::vector<std::uint32_t> data_sectors;
    data_sectors.reserve(sectors);
    for (std::size_t i = 0;; ++i) {
        data_sectors.push_back(*current);
        if (i + 1 == sectors) {
            const std::size_t last = length - (sectors - 1) * kSectorSize;
            set_fat_word(fat, *current, static_cast<std::uint16_t>(kFatUsed | last));
            break;
        }
        set_fat_word(fat, *current, kFatUsed); // taken, so the search passes over it
        const auto next = first_free_sector(disk);
        if (!next) {
            return StoreStatus::no_data_room;
        }
        set_fat_word(fat, *current, static_cast<std::uint16_t>(kFatContinues | *next));
        current = next;
    }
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

void seal_fat(RawpackDisk& disk) {
    auto fat = first_fat(disk);
    fat[1] = fat_checksum(fat);
    fat[0] = kFatByte0;
    auto second = fat_copy(disk.image, disk.layout.second_fat, disk.layout);
    std::copy(fat.begin(), fat.end(), second.begin());
}

} // namespace reel
