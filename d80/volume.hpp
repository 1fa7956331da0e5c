#pragma once
// A D80 image in memory and the work on it: formatting, loading, allocation, storing, reading.
// Formatting a new image, loading an existing one, handing out free sectors and slots, storing
// a file in a chain and reading a chain back. Nothing here touches a file.

#include "common/memory.hpp"
#include "d80/layout.hpp"
#include "d80/rules.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace reel::d80 {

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

// reelcopy's disk, and the one reeldisk makes unless told otherwise.
inline constexpr Geometry kDefaultGeometry{80, 9, 2};

// A freshly formatted image named `name`: 1440 sectors, or those of a geometry is_writable
// takes.
D80Image create_d80_image(const std::array<std::uint8_t, 10>& name, std::uint32_t seed,
                          const Geometry& geometry = kDefaultGeometry);
// The same, named after `path`: up to its first '.', at most ten characters.
D80Image create_d80_image(const std::string& path, std::uint32_t seed);

// An image of `capacity` bytes holding the start of `file`; missing bytes read 0 and bytes past
// the capacity are ignored.
D80Image load_d80_image(std::span<const std::uint8_t> file, std::size_t capacity);
// The same, taking over the file's bytes so that they are not copied.
D80Image load_d80_image(ByteBuffer&& file, std::size_t capacity);

inline formats::Opening check_d80_for_writing(const D80Image& image) {
    return check_d80_for_writing(image.info);
}
inline formats::Opening check_d80_for_reading(const D80Image& image) {
    return check_d80_for_reading(image.info);
}

// The sectors the disk has: its geometry's, as far as the image and the table hold them.
std::uint32_t disk_sectors(const D80Image& image);

// Table values exist for sector numbers 0 to 1704; other numbers read as unavailable and are
// never written.
std::uint16_t d80_fat_get(const D80Image& image, std::uint32_t sector);
void d80_fat_set(D80Image& image, std::uint32_t sector, std::uint16_t value);

// Lowest free data sector other than `pass_over` (0: none), or 0 when the disk is full.
std::uint32_t d80_find_free_sector(D80Image& image, std::uint32_t pass_over);

// Puts the entry into the first free slot (first byte 0xE5 or 0x00) in directory order.
bool d80_add_entry(D80Image& image, const D80DirEntry& entry);

// Stores `entry.length` bytes taken from the front of `source` in a chain of sectors starting
// at `entry.first_sector`. Bytes `source` cannot supply are written as zeros.
// False when a further sector is needed and the disk is full.
bool d80_store_file(D80Image& image, const D80DirEntry& entry,
                    std::span<const std::uint8_t> source);

enum class ExportStatus { ok, broken_chain, sink_failed };
using Sink = std::function<bool(std::span<const std::uint8_t>)>;

// Hands exactly `entry.length` bytes of the file's chain to `sink`, sector by sector. The whole
// chain is walked even past `length`, so that a damaged chain is always noticed: a chain the
// walk finds at fault, one that ends before `length` bytes, or one whose bytes lie beyond what
// the image file held is broken. Bytes handed over before a failure stay with the sink.
ExportStatus d80_export_file(const D80Image& image, const D80DirEntry& entry, const Sink& sink);

} // namespace reel::d80
