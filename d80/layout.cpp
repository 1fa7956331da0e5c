// Encoding and decoding the fields of a D80 disk: disk information, entries, table values.

#include "d80/layout.hpp"

#include "common/bytes.hpp"

#include <cstring>

namespace reel::d80 {

namespace {

constexpr std::size_t kTableOffset = kSectorSize;    // sector 1
constexpr std::uint32_t kValuesPerTableSector = 341; // 341 x 12 bits fit in 512 bytes

constexpr std::array<std::uint32_t, 8> kDirectorySectors{6, 8, 10, 12, 7, 9, 11, 13};

template <std::size_t N> void copy_out(const std::uint8_t*& from, std::array<std::uint8_t, N>& to) {
    std::memcpy(to.data(), from, N);
    from += N;
}

template <std::size_t N> void copy_in(const std::array<std::uint8_t, N>& from, std::uint8_t*& to) {
    std::memcpy(to, from.data(), N);
    to += N;
}

std::size_t table_byte(std::uint32_t n) {
    const std::uint32_t r = n % kValuesPerTableSector;
    return kTableOffset + (n / kValuesPerTableSector) * kSectorSize + r * 3 / 2;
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

D80DirEntry entry_at(std::span<const std::uint8_t> image, std::size_t offset) {
    return entry_from_bytes(image.subspan(offset).first<kEntrySize>());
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

std::uint16_t table_value(std::span<const std::uint8_t> image, std::uint32_t n) {
    if (n >= kTableValues) {
        return kFatUnavailable;
    }
    const std::uint8_t* p = image.data() + table_byte(n);
    if (n % kValuesPerTableSector % 2 == 0) {
        return static_cast<std::uint16_t>(p[0] | ((p[1] & 0xF0) << 4));
    }
    return static_cast<std::uint16_t>(p[1] | ((p[0] & 0x0F) << 8));
}

void set_table_value(std::span<std::uint8_t> image, std::uint32_t n, std::uint16_t value) {
    if (n >= kTableValues) {
        return;
    }
    std::uint8_t* p = image.data() + table_byte(n);
    if (n % kValuesPerTableSector % 2 == 0) {
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>((p[1] & 0x0F) | ((value >> 4) & 0xF0));
    } else {
        p[1] = static_cast<std::uint8_t>(value);
        p[0] = static_cast<std::uint8_t>((p[0] & 0xF0) | ((value >> 8) & 0x0F));
    }
}

} // namespace reel::d80
