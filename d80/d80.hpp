#pragma once
// D80 disk images: 512-byte sectors with an "SDOS" system sector, a 12-bit allocation table
// in sectors 1-5 and 128 directory slots in sectors 6-13. Everything works on the whole image
// held in memory; nothing here touches a file.

#include "common/memory.hpp"
#include "tape/tape.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::d80 {

inline constexpr std::size_t kSectorSize = 512;
// The only geometry reelcopy writes: 80 tracks x 9 sectors x 2 sides.
inline constexpr std::uint32_t kSectorCount = 1440;
inline constexpr std::size_t kImageSize = kSectorCount * kSectorSize;
// unreel loads up to the largest geometry its check lets through: 94 tracks x 10 sectors x 2.
inline constexpr std::size_t kReadCapacity = 1880 * kSectorSize;

// Five table sectors of 341 values each; numbers past the last sector are marked unavailable.
inline constexpr std::uint32_t kTableValues = 1705;
// Sectors 0-13 hold the system sector, the table and the directory.
inline constexpr std::uint32_t kFirstDataSector = 14;
inline constexpr std::size_t kDirectorySlots = 128;
inline constexpr std::size_t kEntrySize = 32;
inline constexpr std::size_t kInfoOffset = 128;
inline constexpr std::size_t kInfoSize = 80;

// Allocation table values.
inline constexpr std::uint16_t kFatFree = 0x000;
inline constexpr std::uint16_t kFatEmptyFile = 0xC00;
inline constexpr std::uint16_t kFatUnavailable = 0xDDD;
inline constexpr std::uint16_t kFatBad = 0xDFF;
inline constexpr std::uint16_t kFatLast = 0xE00; // + bytes used in the last sector (0 = 512)

struct D80DiskInfo {
    std::array<std::uint8_t, 48> fixed_head{};
    // 0x81, flag bits (bit 4 marks a disk reelcopy may write), tracks per side, sectors per track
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

struct D80Image {
    ByteBuffer bytes; // sector n at n * 512
    // How many of the bytes the file held; the zeros a loader added after them are no part of
    // any file on the disk.
    std::size_t held = 0;
    D80DiskInfo info;
    // Lowest sector number that can still be free: every data sector below it has a non-zero
    // table value. Kept by d80_fat_set so that filling a disk stays linear.
    std::uint32_t free_from = kFirstDataSector;
};

// Derives the two disk-ID bytes from a seed exactly as the C library's srand/rand pair of the
// GNU system does (the low byte of each of the first two draws), without its hidden state.
std::array<std::uint8_t, 2> disk_id_from_seed(std::uint32_t seed);

// A freshly formatted 1440-sector image named `name`.
D80Image create_d80_image(const std::array<std::uint8_t, 10>& name, std::uint32_t seed);
// The same, named after `path`: up to its first '.', at most ten characters.
D80Image create_d80_image(const std::string& path, std::uint32_t seed);

// An image of `capacity` bytes holding the start of `file`; missing bytes read 0 and bytes past
// the capacity are ignored.
D80Image load_d80_image(std::span<const std::uint8_t> file, std::size_t capacity);
// The same, taking over the file's bytes so that they are not copied.
D80Image load_d80_image(ByteBuffer&& file, std::size_t capacity);

// The size a file bearing the "SDOS" signature must have to hold its whole disk, the one its
// system sector's geometry gives: tracks (byte 178) x sectors per track (byte 179) x sides (2
// when bit 4 of byte 177 is set) x 512; 0 when the file is no D80 image. A shorter file is cut:
// every program that reads an existing image measures it so.
std::size_t whole_image_size(std::span<const std::uint8_t> file);
// A whole D80 image: the signature and exactly the size its geometry gives. No tape looks like
// that by chance.
bool is_whole_image(std::span<const std::uint8_t> file);

enum class Verdict { accepted = 0, not_d80 = 1, unsupported = 2 };
Verdict check_d80_for_writing(const D80Image& image);
Verdict check_d80_for_reading(const D80Image& image);

// Table values exist for sector numbers 0 to 1704; other numbers read as unavailable and are
// never written.
std::uint16_t d80_fat_get(const D80Image& image, std::uint32_t sector);
// The same from an image's bytes, which must hold the table (sectors 1-5).
std::uint16_t table_value(std::span<const std::uint8_t> bytes, std::uint32_t sector);

// A directory slot no file occupies: never used (0xE5) or wiped (0x00). Writers fill such a
// slot, and the checkers pass it over.
inline bool slot_is_free(std::uint8_t first_byte) {
    return first_byte == 0xE5 || first_byte == 0x00;
}
// The only slot the extractor passes over without a line is one never used: a slot wiped to 0
// still holds the rest of an entry, so it is listed as skipped rather than silently dropped.
inline bool slot_never_used(std::uint8_t first_byte) {
    return first_byte == 0xE5;
}
void d80_fat_set(D80Image& image, std::uint32_t sector, std::uint16_t value);

// Lowest free data sector other than `pass_over` (0: none), or 0 when the disk is full.
std::uint32_t d80_find_free_sector(D80Image& image, std::uint32_t pass_over);

// Puts the entry into the first free slot (first byte 0xE5 or 0x00) in directory order.
bool d80_add_entry(D80Image& image, const D80DirEntry& entry);

// The slot offsets of the directory in the order both tools visit them.
std::array<std::size_t, kDirectorySlots> directory_slot_offsets();

// Stores `entry.length` bytes taken from the front of `source` in a chain of sectors starting
// at `entry.first_sector`. Bytes `source` cannot supply are written as zeros.
// False when a further sector is needed and the disk is full.
bool d80_store_file(D80Image& image, const D80DirEntry& entry,
                    std::span<const std::uint8_t> source);

enum class ExportStatus { ok, broken_chain, sink_failed };
using Sink = std::function<bool(std::span<const std::uint8_t>)>;

// Hands exactly `entry.length` bytes of the file's chain to `sink`, sector by sector. The whole
// chain is walked even past `length`, so that a damaged chain is always noticed: a 0xDFF value,
// a sector outside the image or the table, a chain that loops, one that ends before `length`
// bytes, or one whose bytes lie beyond what the image file held is broken. Bytes handed over before
// a failure stay with the sink.
ExportStatus d80_export_file(const D80Image& image, const D80DirEntry& entry, const Sink& sink);

// Tape file types 0-3 are stored as 'P', 'C', 'N', 'B'; higher types as 'B'.
std::uint8_t letter_for_tape_type(std::uint8_t type);
inline constexpr std::uint8_t kHeaderlessLetter = 'H';
inline constexpr int kHeaderlessType = -1;    // 'H': a data block without header
inline constexpr int kNotExportableType = -2; // any other letter
int tape_type_for_letter(std::uint8_t letter);

// Tape names are padded with spaces, stored names with 0 bytes; only the trailing run changes.
void trim_name_spaces(std::span<std::uint8_t, 10> name);
void pad_name_spaces(std::span<std::uint8_t, 10> name);

// Entries as reelcopy makes them from a tape file: bytes 20-31 get their fixed values and
// `first_sector` is left for the caller.
D80DirEntry entry_for_tape_header(const tape::TapeHeader& header);
D80DirEntry entry_for_headerless(std::uint8_t flag, char letter, std::uint16_t length);
// The letter that ends the name of a run's headerless file after `index` others: 'A', 'B', ...
// on through the characters after 'Z'.
inline char headerless_letter(std::size_t index) {
    return static_cast<char>(static_cast<std::uint8_t>('A' + index));
}

// The way back, as unreel writes an entry's file to tape: the header block it gets (none for a
// headerless file) and the flag of its data block, which only a headerless entry keeps.
struct TapeBlocks {
    std::optional<tape::TapeHeader> header;
    std::uint8_t flag = 0xFF;
};
// Nothing for a type letter no tape file has.
std::optional<TapeBlocks> tape_blocks_for_entry(const D80DirEntry& entry);

} // namespace reel::d80
