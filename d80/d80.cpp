#include "d80/d80.hpp"

#include "common/bytes.hpp"
#include "common/c_random.hpp"
#include "common/memory.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace reel {

namespace {

constexpr std::size_t table_offset = d80_sector_size;  // sector 1
constexpr std::uint32_t values_per_table_sector = 341; // 341 x 12 bits fit in 512 bytes
constexpr std::uint32_t last_table_sector = 5;

constexpr std::array<std::uint8_t, d80_info_size> info_template{
    0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x01, 0x14, 0x50, 0x28,
    0x00, 0x14, 0x28, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x81, 0x18, 0x50, 0x09, 0x00, 0x18, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x53, 0x44, 0x4F, 0x53};

constexpr std::array<std::uint8_t, 4> sdos{'S', 'D', 'O', 'S'};

// Directory sectors are interleaved on the disk; both tools walk them in this order.
constexpr std::array<std::uint32_t, 8> directory_sectors{6, 8, 10, 12, 7, 9, 11, 13};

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
    image.info = d80_disk_info_from_bytes(std::span<const std::uint8_t, d80_info_size>(
        image.bytes.data() + d80_info_offset, d80_info_size));
    return image;
}

std::uint32_t sector_count(const D80Image& image) {
    return static_cast<std::uint32_t>(image.bytes.size() / d80_sector_size);
}

} // namespace

D80DiskInfo d80_disk_info_from_bytes(std::span<const std::uint8_t, d80_info_size> bytes) {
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

void d80_disk_info_to_bytes(const D80DiskInfo& info, std::span<std::uint8_t, d80_info_size> bytes) {
    std::uint8_t* p = bytes.data();
    copy_in(info.fixed_head, p);
    copy_in(info.format, p);
    copy_in(info.fixed_tail, p);
    copy_in(info.disk_name, p);
    copy_in(info.disk_id, p);
    copy_in(info.signature, p);
}

D80DirEntry d80_entry_from_bytes(std::span<const std::uint8_t, d80_entry_size> bytes) {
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

std::array<std::uint8_t, d80_entry_size> d80_entry_to_bytes(const D80DirEntry& entry) {
    std::array<std::uint8_t, d80_entry_size> bytes{};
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

std::array<std::uint8_t, 2> d80_disk_id_from_seed(std::uint32_t seed) {
    CLibraryRandom random(seed);
    const auto first = static_cast<std::uint8_t>(random.next());
    return {first, static_cast<std::uint8_t>(random.next())};
}

std::optional<D80Image> create_d80_image(const std::string& path, std::uint32_t seed) {
    ByteBuffer bytes;
    try {
        bytes.assign(d80_image_size, 0xE5);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // System sector and table start zeroed; directory and data read 0xE5 (free slots).
    std::fill_n(bytes.begin(), 6 * d80_sector_size, std::uint8_t{0});

    D80Image image;
    image.bytes = std::move(bytes);
    image.held = image.bytes.size();
    D80DiskInfo& info = image.info;
    info = d80_disk_info_from_bytes(info_template);
    for (std::size_t i = 0; i < info.disk_name.size() && i < path.size() && path[i] != '.'; ++i) {
        info.disk_name[i] = static_cast<std::uint8_t>(path[i]);
    }
    info.disk_id = d80_disk_id_from_seed(seed);
    d80_disk_info_to_bytes(info, std::span<std::uint8_t, d80_info_size>(
                                     image.bytes.data() + d80_info_offset, d80_info_size));

    // The last nibble of each table sector belongs to no value; the format marks it like the
    // unavailable sectors.
    for (std::uint32_t sector = 1; sector <= last_table_sector; ++sector) {
        image.bytes[sector * d80_sector_size + 511] |= 0x0D;
    }
    for (std::uint32_t n = 0; n < d80_first_data_sector; ++n) {
        d80_fat_set(image, n, d80_fat_unavailable);
    }
    for (std::uint32_t n = d80_sector_count; n < d80_table_values; ++n) {
        d80_fat_set(image, n, d80_fat_unavailable);
    }
    image.free_from = d80_first_data_sector;
    return image;
}

std::optional<D80Image> load_d80_image(std::span<const std::uint8_t> file, std::size_t capacity) {
    // The table and the disk information must lie inside the array whatever the file holds.
    capacity = std::max(capacity, 6 * d80_sector_size);
    ByteBuffer bytes;
    try {
        bytes.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const std::size_t held = std::min(file.size(), capacity);
    std::copy_n(file.begin(), held, bytes.begin());
    return image_with_info(std::move(bytes), held);
}

std::optional<D80Image> load_d80_image(ByteBuffer&& file, std::size_t capacity) {
    capacity = std::max(capacity, 6 * d80_sector_size);
    const std::size_t held = std::min(file.size(), capacity);
    try {
        file.resize(capacity, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return image_with_info(std::move(file), held);
}

std::size_t d80_whole_image_size(std::span<const std::uint8_t> file) {
    if (file.size() < d80_info_offset + d80_info_size) {
        return 0;
    }
    const D80DiskInfo info = d80_disk_info_from_bytes(
        std::span<const std::uint8_t, d80_info_size>(file.data() + d80_info_offset, d80_info_size));
    if (info.signature != sdos) {
        return 0;
    }
    const std::size_t sides = (info.format[1] & 0x10) != 0 ? 2 : 1;
    return std::size_t{info.format[2]} * info.format[3] * sides * d80_sector_size;
}

bool is_whole_d80_image(std::span<const std::uint8_t> file) {
    const std::size_t whole = d80_whole_image_size(file);
    return whole != 0 && whole == file.size();
}

D80Check check_d80_for_writing(const D80Image& image) {
    const D80DiskInfo& info = image.info;
    if (info.signature != sdos) {
        return D80Check::not_d80;
    }
    if ((info.format[1] & 0x10) != 0 && info.format[2] == 80 && info.format[3] == 9) {
        return D80Check::accepted;
    }
    return D80Check::unsupported;
}

D80Check check_d80_for_reading(const D80Image& image) {
    const D80DiskInfo& info = image.info;
    if (info.signature != sdos) {
        return D80Check::not_d80;
    }
    if (info.format[2] > 94 || info.format[3] > 10) {
        return D80Check::unsupported;
    }
    return D80Check::accepted;
}

std::uint16_t d80_table_value(std::span<const std::uint8_t> bytes, std::uint32_t sector) {
    if (sector >= d80_table_values) {
        return d80_fat_unavailable;
    }
    const std::uint32_t r = sector % values_per_table_sector;
    const std::uint8_t* p = bytes.data() + table_offset +
                            (sector / values_per_table_sector) * d80_sector_size + r * 3 / 2;
    if (r % 2 == 0) {
        return static_cast<std::uint16_t>(p[0] | ((p[1] & 0xF0) << 4));
    }
    return static_cast<std::uint16_t>(p[1] | ((p[0] & 0x0F) << 8));
}

std::uint16_t d80_fat_get(const D80Image& image, std::uint32_t sector) {
    return d80_table_value(image.bytes, sector);
}

void d80_fat_set(D80Image& image, std::uint32_t sector, std::uint16_t value) {
    if (sector >= d80_table_values) {
        return;
    }
    const std::uint32_t r = sector % values_per_table_sector;
    std::uint8_t* p = image.bytes.data() + table_offset +
                      (sector / values_per_table_sector) * d80_sector_size + r * 3 / 2;
    if (r % 2 == 0) {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((value >> 4) & 0xF0));
    } else {
        p[1] = static_cast<std::uint8_t>(value);
        p[0] = static_cast<std::uint8_t>((p[0] & 0xF0) | ((value >> 8) & 0x0F));
    }
    if ((value & 0xFFF) == d80_fat_free && sector < image.free_from &&
        sector >= d80_first_data_sector) {
        image.free_from = sector;
    }
}

std::uint32_t d80_find_free_sector(D80Image& image, std::uint32_t pass_over) {
    // Sectors 0-13 are never handed out, whatever a damaged table says about them.
    const std::uint32_t end = std::min(d80_sector_count, sector_count(image));
    std::uint32_t n = std::max(image.free_from, d80_first_data_sector);
    while (n < end && d80_fat_get(image, n) != d80_fat_free) {
        ++n;
    }
    image.free_from = n;
    if (n < end && n == pass_over) {
        ++n;
        while (n < end && d80_fat_get(image, n) != d80_fat_free) {
            ++n;
        }
    }
    return n < end ? n : 0;
}

std::array<std::size_t, d80_directory_slots> d80_directory_slot_offsets() {
    std::array<std::size_t, d80_directory_slots> offsets{};
    std::size_t i = 0;
    for (const std::uint32_t sector : directory_sectors) {
        for (std::size_t slot = 0; slot < d80_sector_size / d80_entry_size; ++slot) {
            offsets[i++] = sector * d80_sector_size + slot * d80_entry_size;
        }
    }
    return offsets;
}

bool d80_add_entry(D80Image& image, const D80DirEntry& entry) {
    for (const std::size_t offset : d80_directory_slot_offsets()) {
        std::uint8_t& first = image.bytes[offset];
        if (d80_slot_is_free(first)) {
            const auto bytes = d80_entry_to_bytes(entry);
            std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + offset);
            return true;
        }
    }
    return false;
}

bool d80_store_file(D80Image& image, const D80DirEntry& entry,
                    std::span<const std::uint8_t> source) {
    std::uint32_t s = entry.first_sector;
    if (s < d80_first_data_sector || s >= sector_count(image)) {
        return false;
    }
    if (entry.length == 0) {
        d80_fat_set(image, s, d80_fat_empty_file);
        return true;
    }
    // Copies what the source still holds into the sector; a short source leaves the rest.
    const auto take = [&](std::size_t count) {
        const std::size_t available = std::min(count, source.size());
        std::copy_n(source.begin(), available, image.bytes.begin() + s * d80_sector_size);
        source = source.subspan(available);
    };
    std::size_t remaining = entry.length;
    while (remaining > d80_sector_size) {
        take(d80_sector_size);
        const std::uint32_t next = d80_find_free_sector(image, s);
        if (next == 0) {
            return false;
        }
        d80_fat_set(image, s, static_cast<std::uint16_t>(next));
        s = next;
        remaining -= d80_sector_size;
    }
    take(remaining);
    d80_fat_set(image, s, static_cast<std::uint16_t>(d80_fat_last + entry.length % 512));
    std::fill(image.bytes.begin() + s * d80_sector_size + remaining,
              image.bytes.begin() + (s + 1) * d80_sector_size, std::uint8_t{0});
    return true;
}

D80ExportStatus d80_export_file(const D80Image& image, const D80DirEntry& entry,
                                const D80Sink& sink) {
    // Table values exist for 1705 sector numbers only, and the image may hold fewer sectors.
    const std::uint32_t limit = std::min(sector_count(image), d80_table_values);
    const std::uint32_t max_sectors = sector_count(image);
    std::size_t remaining = entry.length;
    std::uint32_t s = entry.first_sector;
    for (std::uint32_t visited = 0;; ++visited) {
        if (s >= limit || visited == max_sectors) {
            return D80ExportStatus::broken_chain;
        }
        const std::uint16_t value = d80_fat_get(image, s);
        if (value == d80_fat_bad) {
            return D80ExportStatus::broken_chain;
        }
        std::size_t used = d80_sector_size;
        if (value > d80_fat_last) {
            used = value - d80_fat_last;
        }
        const std::size_t give = std::min(used, remaining);
        const std::size_t at = std::size_t{s} * d80_sector_size;
        if (give > 0) {
            // Bytes past what the file held are the loader's zeros, not the file's.
            if (at + give > image.held) {
                return D80ExportStatus::broken_chain;
            }
            if (!sink(std::span<const std::uint8_t>(image.bytes.data() + at, give))) {
                return D80ExportStatus::sink_failed;
            }
        }
        remaining -= give;
        if (value >= d80_fat_last) {
            return remaining == 0 ? D80ExportStatus::ok : D80ExportStatus::broken_chain;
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
    case d80_headerless_letter:
        return d80_headerless_type;
    default:
        return d80_not_exportable_type;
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

D80DirEntry d80_entry_for_tape_header(std::uint8_t type, std::span<const std::uint8_t, 10> name,
                                      std::uint16_t length, std::uint16_t param1,
                                      std::uint16_t param2) {
    D80DirEntry entry = entry_with_fixed_bytes();
    entry.type_letter = letter_for_tape_type(type);
    std::copy(name.begin(), name.end(), entry.name.begin());
    trim_name_spaces(entry.name);
    entry.length = length;
    entry.param1 = param1;
    entry.param2 = param2;
    return entry;
}

D80DirEntry d80_entry_for_headerless(std::uint8_t flag, char letter, std::uint16_t length) {
    D80DirEntry entry = entry_with_fixed_bytes();
    entry.type_letter = d80_headerless_letter;
    constexpr char body[] = "BODY     ";
    std::copy(body, body + 9, entry.name.begin());
    entry.name[9] = static_cast<std::uint8_t>(letter);
    entry.flag = flag;
    entry.length = length;
    return entry;
}

} // namespace reel
