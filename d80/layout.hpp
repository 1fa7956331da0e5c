#pragma once
// The bytes of a D80 disk: system sector fields, directory entries, the packed 12-bit table.
// Where the system sector, the allocation table and the directory lie, and how each field is
// encoded.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace reel::d80 {

inline constexpr std::size_t kSectorSize = 512;
// The only geometry reelcopy writes: 80 tracks x 9 sectors x 2 sides.
inline constexpr std::uint32_t kSectorCount = 1440;
inline constexpr std::size_t kImageSize = kSectorCount * kSectorSize;

// Five table sectors of 341 values each, for the sector numbers 0 to 1704.
inline constexpr std::uint32_t kTableValues = 1705;
// Sectors 0-13 hold the system sector, the table and the directory.
inline constexpr std::uint32_t kFirstDataSector = 14;
inline constexpr std::size_t kSystemAreaSize = kFirstDataSector * kSectorSize;
inline constexpr std::size_t kDirectorySlots = 128;
inline constexpr std::size_t kEntrySize = 32;
// What a formatted disk's directory and data sectors hold; a slot starting with it was never used.
inline constexpr std::uint8_t kNeverUsed = 0xE5;
inline constexpr std::size_t kInfoOffset = 128;
inline constexpr std::size_t kInfoSize = 80;
// Bytes of the system sector: disk flags (bit 4: two sides), tracks, sectors per track.
inline constexpr std::size_t kFlagsOffset = 177;
inline constexpr std::size_t kTracksOffset = 178;
inline constexpr std::size_t kSectorsPerTrackOffset = 179;
inline constexpr std::size_t kSignatureOffset = 204;
inline constexpr std::uint8_t kTwoSidesFlag = 0x10;

// Allocation table values.
inline constexpr std::uint16_t kFatFree = 0x000;
inline constexpr std::uint16_t kFatEmptyFile = 0xC00;
inline constexpr std::uint16_t kFatUnavailable = 0xDDD;
inline constexpr std::uint16_t kFatBad = 0xDFF;
inline constexpr std::uint16_t kFatLast = 0xE00; // + bytes used in the last sector (0 = 512)

// The type letter of a file saved without a tape header.
inline constexpr std::uint8_t kHeaderlessLetter = 'H';

struct D80DiskInfo {
    std::array<std::uint8_t, 48> fixed_head{};
    // 0x81, flag bits (bit 4: two sides), tracks per side, sectors per track
    std::array<std::uint8_t, 4> format{};
    std::array<std::uint8_t, 12> fixed_tail{};
    std::array<std::uint8_t, 10> disk_name{};
    std::array<std::uint8_t, 2> disk_id{};
    std::array<std::uint8_t, 4> signature{};
};

D80DiskInfo disk_info_from_bytes(std::span<const std::uint8_t, kInfoSize> bytes);
void disk_info_to_bytes(const D80DiskInfo& info, std::span<std::uint8_t, kInfoSize> bytes);

struct D80DirEntry {
    std::uint8_t type_letter = 0; // 0xE5: free slot
    std::array<std::uint8_t, 10> name{};
    std::uint16_t length = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::uint16_t first_sector = 0;
    std::uint8_t flag = 0;                // the tape block's flag of a headerless file
    std::array<std::uint8_t, 12> fixed{}; // bytes 20-31, written as 0x0F, 0x00, then 0xE5s
};

D80DirEntry entry_from_bytes(std::span<const std::uint8_t, kEntrySize> bytes);
std::array<std::uint8_t, kEntrySize> entry_to_bytes(const D80DirEntry& entry);
// The entry in the slot at `offset` of an image's bytes.
D80DirEntry entry_at(std::span<const std::uint8_t> image, std::size_t offset);

// The slot offsets of the directory in the order every tool visits them: the directory
// sectors are interleaved on the disk.
std::array<std::size_t, kDirectorySlots> directory_slot_offsets();

// Table value of sector number n (below kTableValues) from an image's bytes, which must hold
// the table (sectors 1-5). Two neighbouring values share the middle one of three bytes.
std::uint16_t table_value(std::span<const std::uint8_t> image, std::uint32_t n);
// Writes value n, leaving the half byte it shares with its neighbour as it was.
void set_table_value(std::span<std::uint8_t> image, std::uint32_t n, std::uint16_t value);

} // namespace reel::d80
