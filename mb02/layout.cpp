// Encoding and decoding of the MB-02 layout's fields, and the layout a writer gives a disk.
#include "mb02/layout.hpp"

#include "common/bytes.hpp"

#include <algorithm>
#include <cassert>

namespace reel::mb02 {

Layout layout_for(std::uint32_t sectors) {
    Layout layout;
    layout.fat_sectors = (sectors + kFatWordsPerSector - 1) / kFatWordsPerSector;
    layout.first_fat = 2;
    layout.second_fat = layout.fat_sectors + 2;
    layout.root_sector = 2 * layout.fat_sectors + 2;
    return layout;
}

bool layout_fits(const Layout& layout, std::size_t sector_count) {
    const std::uint64_t f = layout.fat_sectors;
    const std::uint64_t first = layout.first_fat;
    const std::uint64_t second = layout.second_fat;
    const std::uint64_t root = layout.root_sector;
    if (f == 0 || first < 2 || second < 2 || root < 2) {
        return false;
    }
    if (first + f > sector_count || second + f > sector_count || root >= sector_count) {
        return false;
    }
    const bool copies_apart = first + f <= second || second + f <= first;
    const bool root_apart =
        (root < first || root >= first + f) && (root < second || root >= second + f);
    return copies_apart && root_apart;
}

bool is_reserved(const Layout& layout, std::uint32_t sector) {
    const auto in_copy = [&](std::uint32_t start) {
        return sector >= start && sector - start < layout.fat_sectors;
    };
    return sector < 2 || sector == layout.root_sector || in_copy(layout.first_fat) ||
           in_copy(layout.second_fat);
}

Mb02BootSector decode_boot_sector(std::span<const std::uint8_t> sector0) {
    assert(sector0.size() >= kBootDiskId + kDiskIdSize);
    const std::uint8_t* p = sector0.data();
    Mb02BootSector boot;
    boot.tracks = read_le16(p + kBootTracks);
    boot.sectors_per_track = read_le16(p + kBootSectorsPerTrack);
    boot.sides = read_le16(p + kBootSides);
    boot.format_one = read_le16(p + kBootFormatOne);
    boot.root_sector = read_le16(p + kBootRootSector);
    boot.fat_sectors = read_le16(p + kBootFatSectors);
    boot.fat_length = read_le16(p + kBootFatLength);
    boot.first_fat = read_le16(p + kBootFirstFat);
    boot.second_fat = read_le16(p + kBootSecondFat);
    boot.disk_id_check = p[kBootDiskIdCheck];
    std::copy_n(p + kBootDiskName, kNameSize, boot.disk_name.begin());
    std::copy_n(p + kBootDiskId, kDiskIdSize, boot.disk_id.begin());
    return boot;
}

void encode_boot_sector(const Mb02BootSector& boot, std::span<std::uint8_t> sector0) {
    assert(sector0.size() >= kBootDiskId + kDiskIdSize);
    std::uint8_t* p = sector0.data();
    write_le16(p + kBootTracks, boot.tracks);
    write_le16(p + kBootSectorsPerTrack, boot.sectors_per_track);
    write_le16(p + kBootSides, boot.sides);
    write_le16(p + kBootFormatOne, boot.format_one);
    write_le16(p + kBootRootSector, boot.root_sector);
    write_le16(p + kBootFatSectors, boot.fat_sectors);
    write_le16(p + kBootFatLength, boot.fat_length);
    write_le16(p + kBootFirstFat, boot.first_fat);
    write_le16(p + kBootSecondFat, boot.second_fat);
    p[kBootDiskIdCheck] = boot.disk_id_check;
    std::copy(boot.disk_name.begin(), boot.disk_name.end(), p + kBootDiskName);
    std::copy(boot.disk_id.begin(), boot.disk_id.end(), p + kBootDiskId);
}

void set_boot_geometry(Mb02BootSector& boot, std::uint16_t tracks, std::uint16_t sectors_per_track,
                       std::uint16_t sides, const Layout& layout) {
    boot.tracks = tracks;
    boot.sectors_per_track = sectors_per_track;
    boot.sides = sides;
    boot.format_one = 1;
    boot.root_sector = static_cast<std::uint16_t>(layout.root_sector);
    boot.fat_sectors = static_cast<std::uint16_t>(layout.fat_sectors);
    boot.fat_length = static_cast<std::uint16_t>(layout.fat_bytes());
    boot.first_fat = static_cast<std::uint16_t>(layout.first_fat);
    boot.second_fat = static_cast<std::uint16_t>(layout.second_fat);
}

void set_disk_id(Mb02BootSector& boot, const std::array<std::uint8_t, kDiskIdSize>& id) {
    boot.disk_id = id;
    boot.disk_id_check = xor_bytes(id);
}

std::span<std::uint8_t> fat_copy(Mb02Image& image, std::uint32_t first_sector,
                                 const Layout& layout) {
    assert(std::uint64_t{first_sector} + layout.fat_sectors <= image.sector_count());
    return {image.bytes.data() + std::size_t{first_sector} * kSectorSize, layout.fat_bytes()};
}

std::span<const std::uint8_t> fat_copy(const Mb02Image& image, std::uint32_t first_sector,
                                       const Layout& layout) {
    assert(std::uint64_t{first_sector} + layout.fat_sectors <= image.sector_count());
    return {image.bytes.data() + std::size_t{first_sector} * kSectorSize, layout.fat_bytes()};
}

std::uint16_t fat_word(std::span<const std::uint8_t> fat, std::uint32_t n) {
    if (n >= fat.size() / 2) {
        return kFatBeyondDisk;
    }
    return read_le16(fat.data() + 2 * std::size_t{n});
}

bool set_fat_word(std::span<std::uint8_t> fat, std::uint32_t n, std::uint16_t word) {
    if (n >= fat.size() / 2) {
        return false;
    }
    write_le16(fat.data() + 2 * std::size_t{n}, word);
    return true;
}

void format_fat(std::span<std::uint8_t> fat, std::uint32_t sectors, const Layout& layout) {
    const std::size_t free_end = std::min(fat.size(), 2 * std::size_t{sectors});
    std::fill(fat.begin() + std::min<std::size_t>(2, free_end), fat.begin() + free_end, 0);
    std::fill(fat.begin() + free_end, fat.end(), 0xFF);
    set_fat_word(fat, 1, kFatReservedSector1);
    for (const std::uint32_t start : {layout.first_fat, layout.second_fat}) {
        for (std::uint32_t n = 0; n + 1 < layout.fat_sectors; ++n) {
            set_fat_word(fat, start + n,
                         static_cast<std::uint16_t>(kFatContinues | (start + n + 1)));
        }
        set_fat_word(fat, start + layout.fat_sectors - 1, kFatFullLast);
    }
    set_fat_word(fat, layout.root_sector, kFatFullLast);
}

std::uint8_t fat_checksum(std::span<const std::uint8_t> fat) {
    std::uint32_t sum = 0;
    for (std::size_t i = 2; i < fat.size(); ++i) {
        sum += fat[i];
    }
    return static_cast<std::uint8_t>(sum);
}

Mb02RootSlot decode_root_slot(std::span<const std::uint8_t> root, std::size_t directory) {
    assert(directory < kRootSlots && root.size() >= kRootSlots * kRootSlotSize);
    const std::uint8_t* p = root.data() + directory * kRootSlotSize;
    return {p[0], p[1], read_le16(p + 2)};
}

void encode_root_slot(const Mb02RootSlot& slot, std::span<std::uint8_t> root,
                      std::size_t directory) {
    assert(directory < kRootSlots && root.size() >= kRootSlots * kRootSlotSize);
    std::uint8_t* p = root.data() + directory * kRootSlotSize;
    p[0] = slot.flag;
    p[1] = slot.name_check;
    write_le16(p + 2, slot.first);
}

Mb02RootSlot make_root_slot(std::uint32_t first_sector,
                            const std::array<std::uint8_t, kNameSize>& name) {
    return {kRootSlotInUse, xor_bytes(name),
            static_cast<std::uint16_t>(kFatUsed | (first_sector & kFatLinkMask))};
}

Mb02DirEntry decode_entry(std::span<const std::uint8_t> entry) {
    assert(entry.size() >= kEntrySize);
    const std::uint8_t* p = entry.data();
    Mb02DirEntry e;
    e.kind = p[0];
    e.type = p[5];
    std::copy_n(p + 6, kNameSize, e.name.begin());
    e.data_length = read_le16(p + 16);
    e.param1 = read_le16(p + 18);
    e.param2 = read_le16(p + 20);
    e.address = read_le16(p + 22);
    e.file_length = read_le32(p + 24);
    e.flag = p[28];
    e.first_sector = read_le16(p + 30);
    return e;
}

std::array<std::uint8_t, kEntrySize> encode_entry(const Mb02DirEntry& entry) {
    std::array<std::uint8_t, kEntrySize> bytes{};
    std::uint8_t* p = bytes.data();
    p[0] = entry.kind;
    p[5] = entry.type;
    std::copy(entry.name.begin(), entry.name.end(), p + 6);
    write_le16(p + 16, entry.data_length);
    write_le16(p + 18, entry.param1);
    write_le16(p + 20, entry.param2);
    write_le16(p + 22, entry.address);
    write_le32(p + 24, entry.file_length);
    p[28] = entry.flag;
    write_le16(p + 30, entry.first_sector);
    return bytes;
}

void format_directory_sector(std::span<std::uint8_t> sector,
                             const std::array<std::uint8_t, kNameSize>& name) {
    assert(sector.size() >= kSectorSize);
    std::fill_n(sector.begin(), kSectorSize, std::uint8_t{0});
    Mb02DirEntry header;
    header.kind = kEntryDirectoryHeader;
    header.name = name;
    const auto encoded = encode_entry(header);
    std::copy(encoded.begin(), encoded.end(), sector.begin());
}

std::span<std::uint8_t> entry_bytes(std::span<std::uint8_t> sector, std::size_t i) {
    assert(i < kEntriesPerSector && sector.size() >= kSectorSize);
    return sector.subspan(i * kEntrySize, kEntrySize);
}

} // namespace reel::mb02
