#pragma once
// The tape converters' image store: one MB-02 image of a fixed geometry held in memory while a
// tape is copied into one of its directories. File data fills the disk from sector 128 upward
// and falls back to the low sectors only when nothing above is free; directory sectors come
// from the low end. Every FAT change goes to both copies at once.

#include "mb02/layout.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace reel::mb02 {

// What sets reelkit's and reelvault's images apart.
struct ConverterGeometry {
    std::uint16_t tracks;
    std::uint16_t sectors_per_track;
    std::uint16_t sides;
    std::uint32_t image_sectors;     // sectors in the image file, beyond the geometry's count
                                     // for the large disk
    std::string_view boot_signature; // the 9 characters that end the boot label
};

inline constexpr ConverterGeometry kReelkitGeometry{82, 11, 2, 1804, "QUINTARAX"};
inline constexpr ConverterGeometry kReelvaultGeometry{127, 8, 2, 2048, "reelkit 2"};

inline constexpr std::uint32_t kFileSearchStart = 128; // where file data is looked for first
inline constexpr std::uint16_t kTapeFileAddress = 0x4001;

using Name = std::array<std::uint8_t, kNameSize>;

struct Store {
    Mb02Image image;
    ConverterGeometry geometry = kReelkitGeometry;
    // Taken from the boot sector: by new_image for a new image, by check_image for a loaded one.
    Layout layout;
    // Sectors below this have a FAT word and lie inside the image; the search never goes further.
    std::uint32_t search_end = 0;
    // Nothing is ever freed during a run, so the lowest sector that can still be free only moves
    // up; each search start keeps its own.
    std::uint32_t low_cursor = 1;
    std::uint32_t high_cursor = kFileSearchStart;
    // Entries are only ever added, so every slot before the one add_entry filled last stays
    // taken; the next search in the same directory starts after it.
    int entry_cursor_directory = -1;
    std::uint32_t entry_cursor_sector = 0;
    std::size_t entry_cursor_index = 0;
};

enum class ImageCheck {
    usable,
    not_mb02,    // not an MB-02+ image, or one too damaged to extend safely
    unsupported, // an MB-02+ image of another geometry
};

// The 32 disk-ID bytes the C library's generator gives after srand(seed): the low byte of each
// of the first 32 rand() values. The generator is reproduced here so that no global state is
// touched and a seed gives the same disk ID everywhere.
std::array<std::uint8_t, kDiskIdSize> disk_id_from_seed(std::uint32_t seed);

// A freshly formatted image: the boot-sector template with a disk ID drawn from `seed`, both
// FAT copies initialised and an empty root sector. False when the memory cannot be had.
bool new_image(Store& store, const ConverterGeometry& geometry, std::uint32_t seed);

// An image read from a file: at most the geometry's image size is taken, a shorter file is
// completed with zeros. False when the memory cannot be had.
bool load_image(Store& store, const ConverterGeometry& geometry,
                std::span<const std::uint8_t> file);
// The same, taking over bytes already read (at most the image size) without copying them.
bool load_image(Store& store, const ConverterGeometry& geometry, ByteBuffer&& file);

// The acceptance test for extending an image in `directory`. Besides the signature bytes and
// the geometry, the layout words must describe a layout that fits the image, and the chosen
// directory, when it exists, must be a chain of used, unreserved sectors inside the image.
ImageCheck check_image(Store& store, std::uint8_t directory);

std::uint16_t fat_get(const Store& store, std::uint32_t sector);
void fat_set(Store& store, std::uint32_t sector, std::uint16_t word);

// The lowest free sector from sector 1 (low start) or 128 upward, other than `pass_over`;
// 0 when there is none. Reserved sectors are never returned, whatever the FAT says.
std::uint32_t find_free_sector(Store& store, std::uint32_t pass_over, bool low_start);

void update_fat_checksum(Store& store);

// False when no sector is free for the directory.
bool create_directory(Store& store, std::uint8_t directory, const Name& name);
// Creates the directory unless it exists; an existing one is used as it is.
bool ensure_directory(Store& store, std::uint8_t directory, const Name& name);

// Places the entry in the first free slot of the directory, growing the directory by a sector
// when it is full. The sector the entry names for its data is never taken for that. False when
// the directory cannot grow.
bool add_entry(Store& store, std::uint8_t directory, const Mb02DirEntry& entry);

// Copies the entry's file_length bytes from `source` into a chain starting at the entry's first
// sector (not yet marked in the FAT). Like a read from a tape stream, the last sector also takes
// the byte after the file when there is room, and bytes the source no longer holds are simply
// not copied. False when the disk fills.
bool store_file_data(Store& store, const Mb02DirEntry& entry, std::span<const std::uint8_t> source);

} // namespace reel::mb02
