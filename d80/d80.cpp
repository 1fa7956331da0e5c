#include "d80/d80.hpp"

#include "common/bytes.hpp"
#include "common/c_random.hpp"
#include "common/memory.hpp"
#include "common/names.hpp"

#include <algorithm>
#include <cstring>

namespace reel::d80 {

namespace {

constexpr std::size_t kTableOffset = kSectorSize;    // sector 1
constexpr std::uint32_t kValuesPerTableSector = 341; // 341 x 12 bits fit in 512 bytes
constexpr std::uint32_t kLastTableSector = 5;

constexpr std::array<std::uint8_t, kInfoSize> kInfoTemplate{
    0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x01, 0x14, 0x50, 0x28,
    0x00, 0x14, 0x28, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x44, 0x4F, 0x53};

constexpr std::array<std::uint8_t, 4> kSdos{'S', 'D', 'O', 'S'};

// Directory sectors are interleaved on the disk; both tools walk them in this order.
constexpr std::array<std::uint32_t, 8> kDirectorySectors{6, 8, 10, 12, 7, 9, 11, 13};

template <std::size_t N> void copy_out(const std::uint8_t*& from, std::array<std::uint8_t, N>& to) {
    std::memcpy(to.data(), from, N);
    from += N;
}

template <std::size_t N> void copy_in(const std::array<std::uint8_t, N>& from, std::uint8_t*& to) {
    std::memcpy(to, from.data(), N);
    to += N;
}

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

} // namespace

D80DiskInfo disk_info_from_bytes(std::span<const std::uint8_t, kInfoSize> bytes) {
    D80DiskInfo info;
    const std::uint8_t* p = bytes.data();
    copy_out(p, info.fixed_head);
    copy_out(p, info.format);
    copy_out(p, info.fixed_tail);
    copy_out(p, info.disk_name);
    copy_out(p, info.disk_id);
    copy_out(p, info.signature);
    return info;
}

void disk_info_to_bytes(const D80DiskInfo& info, std::span<std::uint8_t, kInfoSize> bytes) {
    std::uint8_t* p = bytes.data();
    copy_in(info.fixed_head, p);
    copy_in(info.format, p);
    copy_in(info.fixed_tail, p);
    copy_in(info.disk_name, p);
    copy_in(info.disk_id, p);
    copy_in(info.signature, p);
}

D80DirEntry entry_from_bytes(std::span<const std::uint8_t, kEntrySize> bytes) {
    const std::uint8_t* p = bytes.data();
    D80DirEntry entry;
    entry.type_letter = p[0];
    std::memcpy(entry.name.data(), p + 1, entry.name.size());
    entry.length = read_le16(p + 11);
    entry.param1 = read_le16(p + 13);
    entry.param2 = read_le16(p + 15);
    entry.first_sector = read_le16(p + 17);
    entry.flag = p[19];
    std::memcpy(entry.fixed.data(), p + 20, entry.fixed.size());
    return entry;
}

std::array<std::uint8_t, kEntrySize> entry_to_bytes(const D80DirEntry& entry) {
    std::array<std::uint8_t, kEntrySize> bytes{};
    std::uint8_t* p = bytes.data();
    p[0] = entry.type_letter;
    std::memcpy(p + 1, entry.name.data(), entry.name.size());
    write_le16(p + 11, entry.length);
    write_le16(p + 13, entry.param1);
    write_le16(p + 15, entry.param2);
    write_le16(p + 17, entry.first_sector);
    p[19] = entry.flag;
    std::memcpy(p + 20, entry.fixed.data(), entry.fixed.size());
    return bytes;
}

std::array<std::uint8_t, 2> disk_id_from_seed(std::uint32_t seed) {
    CLibraryRandom random(seed);
    const auto first = static_cast<std::uint8_t>(random.next());
    return {first, static_cast<std::uint8_t>(random.next())};
}

D80Image create_d80_image(const std::string& path, std::uint32_t seed) {
    return create_d80_image(take_base_name<10>(path), seed);
}

D80Image create_d80_image(const std::array<std::uint8_t, 10>& name, std::uint32_t seed) {
    ByteBuffer bytes(kImageSize, 0xE5);
    // System sector and table start zeroed; directory and data read 0xE5 (free slots).
    std::fill_n(bytes.begin(), 6 * kSectorSize, std::uint8_t{0});

    D80Image image;
    image.bytes = std::move(bytes);
    image.held = image.bytes.size();
    D80DiskInfo& info = image.info;
    info = disk_info_from_bytes(kInfoTemplate);
    info.disk_name = name;
    info.disk_id = disk_id_from_seed(seed);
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
    for (std::uint32_t n = kSectorCount; n < kTableValues; ++n) {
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

std::size_t whole_image_size(std::span<const std::uint8_t> file) {
    if (file.size() < kInfoOffset + kInfoSize) {
        return 0;
    }
    const D80DiskInfo info = disk_info_from_bytes(
        std::span<const std::uint8_t, kInfoSize>(file.data() + kInfoOffset, kInfoSize));
    if (info.signature != kSdos) {
        return 0;
    }
    const std::size_t sides = (info.format[1] & 0x10) != 0 ? 2 : 1;
    return std::size_t{info.format[2]} * info.format[3] * sides * kSectorSize;
}

bool is_whole_image(std::span<const std::uint8_t> file) {
    const std::size_t whole = whole_image_size(file);
    return whole != 0 && whole == file.size();
}

Verdict check_d80_for_writing(const D80Image& image) {
    const D80DiskInfo& info = image.info;
    if (info.signature != kSdos) {
        return Verdict::not_d80;
    }
    if ((info.format[1] & 0x10) != 0 && info.format[2] == 80 && info.format[3] == 9) {
        return Verdict::accepted;
    }
    return Verdict::unsupported;
}

Verdict check_d80_for_reading(const D80Image& image) {
    const D80DiskInfo& info = image.info;
    if (info.signature != kSdos) {
        return Verdict::not_d80;
    }
    if (info.format[2] > 94 || info.format[3] > 10) {
        return Verdict::unsupported;
    }
    return Verdict::accepted;
}

std::uint16_t table_value(std::span<const std::uint8_t> bytes, std::uint32_t sector) {
    if (sector >= kTableValues) {
        return kFatUnavailable;
    }
    const std::uint32_t r = sector % kValuesPerTableSector;
    const std::uint8_t* p =
        bytes.data() + kTableOffset + (sector / kValuesPerTableSector) * kSectorSize + r * 3 / 2;
    if (r % 2 == 0) {
        return static_cast<std::uint16_t>(p[0] | ((p[1] & 0xF0) << 4));
    }
    return static_cast<std::uint16_t>(p[1] | ((p[0] & 0x0F) << 8));
}

std::uint16_t d80_fat_get(const D80Image& image, std::uint32_t sector) {
    return table_value(image.bytes, sector);
}

void d80_fat_set(D80Image& image, std::uint32_t sector, std::uint16_t value) {
    if (sector >= kTableValues) {
        return;
    }
    const std::uint32_t r = sector % kValuesPerTableSector;
    std::uint8_t* p = image.bytes.data() + kTableOffset +
                      (sector / kValuesPerTableSector) * kSectorSize + r * 3 / 2;
    if (r % 2 == 0) {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((value >> 4) & 0xF0));
    } else {
        p[1] = static_cast<std::uint8_t>(value);
        p[0] = static_cast<std::uint8_t>((p[0] & 0xF0) | ((value >> 8) & 0x0F));
    }
    if ((value & 0xFFF) == kFatFree && sector < image.free_from && sector >= kFirstDataSector) {
        image.free_from = sector;
    }
}

std::uint32_t d80_find_free_sector(D80Image& image, std::uint32_t pass_over) {
    // Sectors 0-13 are never handed out, whatever a damaged table says about them.
    const std::uint32_t end = std::min(kSectorCount, sector_count(image));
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

std::array<std::size_t, kDirectorySlots> directory_slot_offsets() {
    std::array<std::size_t, kDirectorySlots> offsets{};
    std::size_t i = 0;
    for (const std::uint32_t sector : kDirectorySectors) {
        for (std::size_t slot = 0; slot < kSectorSize / kEntrySize; ++slot) {
            offsets[i++] = sector * kSectorSize + slot * kEntrySize;
        }
    }
    return offsets;
}

bool d80_add_entry(D80Image& image, const D80DirEntry& entry) {
    for (const std::size_t offset : directory_slot_offsets()) {
        std::uint8_t& first = image.bytes[offset];
        if (slot_is_free(first)) {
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
    // Table values exist for 1705 sector numbers only, and the image may hold fewer sectors.
    const std::uint32_t limit = std::min(sector_count(image), kTableValues);
    const std::uint32_t max_sectors = sector_count(image);
    std::size_t remaining = entry.length;
    std::uint32_t s = entry.first_sector;
    for (std::uint32_t visited = 0;; ++visited) {
        if (s >= limit || visited == max_sectors) {
            return ExportStatus::broken_chain;
        }
        const std::uint16_t value = d80_fat_get(image, s);
        if (value == kFatBad) {
            return ExportStatus::broken_chain;
        }
        std::size_t used = kSectorSize;
        if (value > kFatLast) {
            used = value - kFatLast;
        }
        const std::size_t give = std::min(used, remaining);
        const std::size_t at = std::size_t{s} * kSectorSize;
        if (give > 0) {
            // Bytes past what the file held are the loader's zeros, not the file's.
            if (at + give > image.held) {
                return ExportStatus::broken_chain;
            }
            if (!sink(std::span<const std::uint8_t>(image.bytes.data() + at, give))) {
                return ExportStatus::sink_failed;
            }
        }
        remaining -= give;
        if (value >= kFatLast) {
            return remaining == 0 ? ExportStatus::ok : ExportStatus::broken_chain;
        }
        s = value;
    }
}

std::uint8_t letter_for_tape_type(std::uint8_t type) {
    switch (type) {
    case 0:
        return 'P';
    case 1:
        return 'C';
    case 2:
        return 'N';
    default:
        return 'B';
    }
}

int tape_type_for_letter(std::uint8_t letter) {
    switch (letter) {
    case 'P':
        return 0;
    case 'C':
        return 1;
    case 'N':
        return 2;
    case 'B':
        return 3;
    case kHeaderlessLetter:
        return kHeaderlessType;
    default:
        return kNotExportableType;
    }
}

void trim_name_spaces(std::span<std::uint8_t, 10> name) {
    for (auto it = name.rbegin(); it != name.rend() && *it == ' '; ++it) {
        *it = 0;
    }
}

void pad_name_spaces(std::span<std::uint8_t, 10> name) {
    for (auto it = name.rbegin(); it != name.rend() && *it == 0; ++it) {
        *it = ' ';
    }
}

namespace {
D80DirEntry entry_with_fixed_bytes() {
    D80DirEntry entry;
    entry.fixed.fill(0xE5);
    entry.fixed[0] = 0x0F;
    entry.fixed[1] = 0x00;
    return entry;
}
} // namespace

D80DirEntry entry_for_tape_header(const tape::TapeHeader& header) {
    D80DirEntry entry = entry_with_fixed_bytes();
    entry.type_letter = letter_for_tape_type(header.type);
    entry.name = header.name;
    trim_name_spaces(entry.name);
    entry.length = header.data_length;
    entry.param1 = header.param1;
    entry.param2 = header.param2;
    return entry;
}

D80DirEntry entry_for_headerless(std::uint8_t flag, char letter, std::uint16_t length) {
    D80DirEntry entry = entry_with_fixed_bytes();
    entry.type_letter = kHeaderlessLetter;
    constexpr char body[] = "BODY     ";
    std::copy(body, body + 9, entry.name.begin());
    entry.name[9] = static_cast<std::uint8_t>(letter);
    entry.flag = flag;
    entry.length = length;
    return entry;
}

std::optional<TapeBlocks> tape_blocks_for_entry(const D80DirEntry& entry) {
    const int type = tape_type_for_letter(entry.type_letter);
    if (type == kNotExportableType) {
        return std::nullopt;
    }
    TapeBlocks blocks;
    if (type == kHeaderlessType) {
        blocks.flag = entry.flag;
        return blocks;
    }
    tape::TapeHeader& header = blocks.header.emplace();
    header.type = static_cast<std::uint8_t>(type);
    header.name = entry.name;
    pad_name_spaces(header.name);
    header.data_length = entry.length;
    header.param1 = entry.param1;
    header.param2 = entry.param2;
    return blocks;
}

} // namespace reel::d80
