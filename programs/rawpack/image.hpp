#pragma once
// rawpack's own policies on the MB-02 layout: the image it formats, the way it finds free
// sectors (always the lowest), how it creates and grows a directory and lays a file down, and
// the sealing of the FAT before the image is written.

#include "mb02/volume.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace reel {

// The C library's classic unseeded rand(): rawpack's disk ID is fixed by its first 32 values.
class LcgRandom {
public:
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return static_cast<int>((state_ >> 16) & 0x7FFF);
    }

private:
    std::uint32_t state_ = 1;
};

// An image in memory with rawpack's allocation (mb02::kRawpackPolicy).
using RawpackDisk = mb02::Volume;

// The name rawpack gives the directories it creates: "rawpack" padded with zero bytes.
std::array<std::uint8_t, mb02::kNameSize> rawpack_directory_name();

// A freshly formatted image of `sectors` = tracks x sectors_per_track x surfaces sectors (already
// checked to lie within the format's limits). The second FAT copy is left to mb02::seal_fat.
RawpackDisk new_rawpack_image(std::uint16_t tracks, std::uint16_t sectors_per_track,
                              std::uint16_t surfaces, std::uint32_t sectors);

// Takes an existing image's bytes. rawpack reads the low bytes of the root-sector, FAT-size and
// first-FAT words only and keeps the second copy right after the first. Nothing comes back when
// the image cannot be worked on safely: its sectors do not hold that layout, or its FAT marks
// sectors the file does not have as free.
std::optional<RawpackDisk> load_rawpack_image(mb02::Mb02Image image);

// Free sectors x 1024; the layout's own sectors do not count, whatever the FAT says of them.
std::size_t free_space_bytes(const RawpackDisk& disk);

enum class StoreStatus {
    ok,
    damaged,           // the directory's slot or chain leads outside, into the layout or loops
    no_directory_room, // no sector for a new directory
    no_entry_room,     // a full directory that cannot grow
    no_data_room,      // no sector for the data
    read_failed,       // the file's bytes could not be had from their source
};

struct StoredFile {
    std::array<std::uint8_t, mb02::kNameSize> name{}; // padded with spaces
    std::uint16_t start_address = 0;
};

// The stored file's name: the first ten bytes of the output path up to its first dot, padded
// with spaces.
std::array<std::uint8_t, mb02::kNameSize> stored_file_name(std::string_view output_path);

// Fills `out` with the file's next bytes; false when they cannot be had.
using FileSource = std::function<bool(std::span<std::uint8_t> out)>;

// Stores a file of `length` bytes that `source` delivers in order in directory `directory`
// (0..255), creating the directory or growing it as needed. The bytes go straight into the
// sectors, so that a file as large as the disk is never held twice. On any status but ok the
// image is half changed and must not be written.
StoreStatus store_file(RawpackDisk& disk, std::size_t directory, const StoredFile& file,
                       std::size_t length, const FileSource& source);

} // namespace reel
