#pragma once
// The converters' image store: formatting, loading, accepting and filling their images.
// The tape converters' image store: one MB-02 image of a fixed geometry held in memory while a
// tape is copied into one of its directories: the volume with the converters' allocation policy,
// their boot-sector template and geometries, and the entry and chain shapes a tape file takes.

#include "mb02/volume.hpp"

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
inline constexpr ConverterGeometry kReelvaultGeometry{kLargeDiskTracks, kLargeDiskSectorsPerTrack,
                                                      kLargeDiskSides, kLargeDiskImageSectors,
                                                      "reelkit 2"};

struct Store : Volume {
    ConverterGeometry geometry = kReelkitGeometry;
};

// The 32 disk-ID bytes the C library's generator gives after srand(seed): the low byte of each
// of the first 32 rand() values.
std::array<std::uint8_t, kDiskIdSize> disk_id_from_seed(std::uint32_t seed);

// A freshly formatted image: the boot-sector template with a disk ID drawn from `seed`, both
// FAT copies initialised and an empty root sector. Any geometry that gives kMinSectors to
// kMaxSectors may be asked for.
void new_image(Store& store, const ConverterGeometry& geometry, std::uint32_t seed);

// An image read from a file: at most the geometry's image size is taken, a shorter file is
// completed with zeros.
void load_image(Store& store, const ConverterGeometry& geometry,
                std::span<const std::uint8_t> file);
// The same, taking over bytes already read (at most the image size) without copying them.
void load_image(Store& store, const ConverterGeometry& geometry, ByteBuffer&& file);

// The acceptance test for extending an image in `directory`: not an MB-02+ image when the
// signature bytes are wrong, unsupported when the geometry is another, damaged when the layout
// words do not describe a layout that fits the image or the chosen directory, when it exists,
// is no chain of used, unreserved sectors inside the image. Usable images get their layout.
formats::Opening check_image(Store& store, std::uint8_t directory);

// Creates the directory unless it exists; an existing one is used as it is.
bool ensure_directory(Store& store, std::uint8_t directory, const Name& name);

// Places the entry in the first free slot of the directory, growing the directory by a sector
// when it is full. The sector the entry names for its data is never taken for that. False when
// the directory cannot grow.
bool add_entry(Store& store, std::uint8_t directory, const Mb02DirEntry& entry);

// Copies the entry's file_length bytes from `source` into a chain starting at the entry's first
// sector (not yet marked in the FAT). Like a read from a tape stream, the last sector also takes
// the byte after the file when there is room; bytes the source no longer holds are written as
// zeros. False when the disk fills.
bool store_file_data(Store& store, const Mb02DirEntry& entry, std::span<const std::uint8_t> source);

} // namespace reel::mb02
