#pragma once
// The bytes of an MB-02 image: its fields and how they are encoded and decoded.
// An MB-02 disk formatted for BS DOS is a run of 1024-byte sectors: a boot sector, two copies of
// a FAT of 16-bit words, a root sector of 256 directory slots and directories of 32-byte entries.
// Only the format's bytes live here; what they mean to a reader is in rules.hpp, and how a writer
// picks sectors, when it writes the second FAT copy and what it stores in the free-form fields
// are the writers' business.

#include "common/memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace reel::mb02 {

inline constexpr std::size_t kSectorSize = 1024;
inline constexpr std::uint32_t kFatWordsPerSector = 512;
inline constexpr std::uint32_t kMinSectors = 5;     // boot, sector 1, two FAT copies, root
inline constexpr std::uint32_t kMaxSectors = 16384; // chain links hold 14 bits
inline constexpr std::size_t kRootSlots = 256;
inline constexpr std::size_t kRootSlotSize = 4;
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kEntriesPerSector = kSectorSize / kEntrySize;
inline constexpr std::size_t kNameSize = 10;
inline constexpr std::size_t kDiskIdSize = 32;

// FAT words.
inline constexpr std::uint16_t kFatUsed = 0x8000;      // bit 15: the sector is taken
inline constexpr std::uint16_t kFatContinues = 0xC000; // both top bits: a chain goes on
inline constexpr std::uint16_t kFatLinkMask = 0x3FFF;
inline constexpr std::uint16_t kFatFullLast = 0x8400; // last sector of a chain, 1024 bytes used
inline constexpr std::uint16_t kFatReservedSector1 = 0xFF00;
inline constexpr std::uint16_t kFatBeyondDisk = 0xFFFF;

// Boot-sector byte offsets.
inline constexpr std::size_t kBootTracks = 4;
inline constexpr std::size_t kBootSectorsPerTrack = 6;
inline constexpr std::size_t kBootSides = 8;
inline constexpr std::size_t kBootFormatOne = 10;
inline constexpr std::size_t kBootRootSector = 12;
inline constexpr std::size_t kBootFatSectors = 14;
inline constexpr std::size_t kBootFatLength = 16;
inline constexpr std::size_t kBootFirstFat = 18;
inline constexpr std::size_t kBootSecondFat = 20;
inline constexpr std::size_t kBootDiskIdCheck = 22;
inline constexpr std::size_t kBootDiskName = 38;
inline constexpr std::size_t kBootDiskId = 64;

// Root slot byte 0 and directory entry kinds (entry byte 0).
inline constexpr std::uint8_t kRootSlotInUse = 0x80;
inline constexpr std::uint8_t kEntryDirectoryHeader = 0x80;
inline constexpr std::uint8_t kEntryOther = 0x90;
inline constexpr std::uint8_t kEntryHeaderless = 0xA0;
inline constexpr std::uint8_t kEntryTapeFile = 0xB0;

// The whole image, sector n at byte n x 1024. An image read from a file may end in a partial
// sector; only whole sectors count as sectors.
struct Mb02Image {
    ByteBuffer bytes;

    std::size_t sector_count() const { return bytes.size() / kSectorSize; }
    bool has_sector(std::uint64_t n) const { return n < sector_count(); }
    // n must be below sector_count().
    std::span<std::uint8_t> sector(std::size_t n) {
        return {bytes.data() + n * kSectorSize, kSectorSize};
    }
    std::span<const std::uint8_t> sector(std::size_t n) const {
        return {bytes.data() + n * kSectorSize, kSectorSize};
    }
};

// Where the FAT copies and the root sector lie. Readers take it from the boot sector, writers
// compute it from the number of sectors.
struct Layout {
    std::uint32_t fat_sectors = 0; // F: sectors of one FAT copy
    std::uint32_t first_fat = 0;   // first sector of the first copy
    std::uint32_t second_fat = 0;  // first sector of the second copy
    std::uint32_t root_sector = 0;

    std::uint32_t fat_words() const { return fat_sectors * kFatWordsPerSector; }
    std::size_t fat_bytes() const { return fat_sectors * kSectorSize; }
};

// The fields of sector 0 that mean something to the suite. Everything else in the sector is
// writer-specific text, boot code or constants, and stays in the image bytes.
struct Mb02BootSector {
    std::uint16_t tracks = 0;
    std::uint16_t sectors_per_track = 0;
    std::uint16_t sides = 0;
    std::uint16_t format_one = 0; // the word at 10, 1 in every image
    std::uint16_t root_sector = 0;
    std::uint16_t fat_sectors = 0;
    std::uint16_t fat_length = 0; // bytes of one FAT copy
    std::uint16_t first_fat = 0;
    std::uint16_t second_fat = 0;
    std::uint8_t disk_id_check = 0;
    std::array<std::uint8_t, kNameSize> disk_name{};
    std::array<std::uint8_t, kDiskIdSize> disk_id{};
};

// A 4-byte slot of the root sector, one per directory number.
struct Mb02RootSlot {
    std::uint8_t flag = 0;       // kRootSlotInUse when the directory exists
    std::uint8_t name_check = 0; // XOR of the directory's name bytes
    std::uint16_t first = 0;     // 0x8000 | first sector

    bool exists() const { return flag == kRootSlotInUse; }
    std::uint32_t first_sector() const { return first & kFatLinkMask; }
};

// A 32-byte directory entry. A directory header entry (kind 0x80) uses only `kind` and `name`;
// a file entry carries the tape-header fields (type, name, data_length, param1, param2) followed
// by the address word, the 32-bit length, the data flag and the first sector. Bytes 1..4 and 29
// are zero in every entry the suite writes and are not kept.
struct Mb02DirEntry {
    std::uint8_t kind = 0;
    std::uint8_t type = 0;
    std::array<std::uint8_t, kNameSize> name{};
    std::uint16_t data_length = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::uint16_t address = 0;
    std::uint32_t file_length = 0;
    std::uint8_t flag = 0;
    std::uint16_t first_sector = 0;
};

// --- Geometry and layout ---

// The layout a writer gives a disk of `sectors` sectors: F = ceil(sectors / 512), the first
// FAT copy at 2, the second at F + 2, the root sector at 2F + 2.
Layout layout_for(std::uint32_t sectors);

// True when the layout can be used on an image of `sector_count` whole sectors: F is at least 1,
// both FAT copies and the root sector lie inside the image, none of them touches sector 0 or 1
// and none overlaps another.
bool layout_fits(const Layout& layout, std::size_t sector_count);

// Sectors that only the layout owns: 0, 1, both FAT copies and the root sector.
bool is_reserved(const Layout& layout, std::uint32_t sector);

// --- Boot sector ---

// `sector0` must hold at least the first 96 bytes of sector 0.
Mb02BootSector decode_boot_sector(std::span<const std::uint8_t> sector0);
// Writes the fields of `boot` (bytes 4..22, 38..47 and 64..95) and nothing else.
void encode_boot_sector(const Mb02BootSector& boot, std::span<std::uint8_t> sector0);
// The boot-sector fields that follow from a geometry and its layout (the words at 4..21).
void set_boot_geometry(Mb02BootSector& boot, std::uint16_t tracks, std::uint16_t sectors_per_track,
                       std::uint16_t sides, const Layout& layout);
// Stores a disk ID and its check byte.
void set_disk_id(Mb02BootSector& boot, const std::array<std::uint8_t, kDiskIdSize>& id);

// --- FAT ---

// The bytes of FAT copy `first_sector` .. first_sector + F - 1; the layout must fit the image.
std::span<std::uint8_t> fat_copy(Mb02Image& image, std::uint32_t first_sector,
                                 const Layout& layout);
std::span<const std::uint8_t> fat_copy(const Mb02Image& image, std::uint32_t first_sector,
                                       const Layout& layout);

// The word of sector n in one FAT copy. A sector the copy has no word for reads as lying beyond
// the disk; writing such a word does nothing and returns false.
std::uint16_t fat_word(std::span<const std::uint8_t> fat, std::uint32_t n);
bool set_fat_word(std::span<std::uint8_t> fat, std::uint32_t n, std::uint16_t word);

inline bool fat_is_free(std::uint16_t word) {
    return (word & kFatUsed) == 0;
}
inline bool fat_continues(std::uint16_t word) {
    return (word & kFatContinues) == kFatContinues;
}
inline std::uint32_t fat_next(std::uint16_t word) {
    return word & kFatLinkMask;
}

// Formats one FAT copy for a disk of `sectors` sectors: every sector free, the words from
// `sectors` on 0xFFFF, word 1 0xFF00, each FAT copy chained over its own sectors and the root
// sector used. Word 0 (the two FAT bytes no sector owns) is left as it was.
void format_fat(std::span<std::uint8_t> fat, std::uint32_t sectors, const Layout& layout);

// --- Check bytes ---

// The FAT checksum held in FAT byte 1: the sum of bytes 2 to the end of the first copy, mod 256.
std::uint8_t fat_checksum(std::span<const std::uint8_t> fat);

// --- Root slots and entries ---

// Slot of directory d (0..255) in the root sector.
Mb02RootSlot decode_root_slot(std::span<const std::uint8_t> root, std::size_t directory);
void encode_root_slot(const Mb02RootSlot& slot, std::span<std::uint8_t> root,
                      std::size_t directory);
// A slot naming `first_sector` for a directory called `name`.
Mb02RootSlot make_root_slot(std::uint32_t first_sector,
                            const std::array<std::uint8_t, kNameSize>& name);

Mb02DirEntry decode_entry(std::span<const std::uint8_t> entry);
std::array<std::uint8_t, kEntrySize> encode_entry(const Mb02DirEntry& entry);
// Entry i (0..31) of a directory sector.
std::span<std::uint8_t> entry_bytes(std::span<std::uint8_t> sector, std::size_t i);
// Makes `sector` the first sector of a new, empty directory called `name`: its header entry,
// then free entries.
void format_directory_sector(std::span<std::uint8_t> sector,
                             const std::array<std::uint8_t, kNameSize>& name);

} // namespace reel::mb02
