#pragma once
// The verdicts every D80 reader, writer and the checker share, each written here once.
// Is a file a D80 image, which geometry it has, what a reader or writer accepts, which
// directory slots are in use, and how a file's chain of sectors is walked.

#include "d80/layout.hpp"
#include "formats/disk_image.hpp"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace reel::d80 {

// The one recogniser: the "SDOS" signature at byte 204.
bool recognise(std::span<const std::uint8_t> file);

// What the system sector says about the disk: bit 4 of the flags (byte 177) marks a second
// side, byte 178 gives the tracks per side and byte 179 the sectors per track.
struct Geometry {
    std::uint8_t tracks = 0;
    std::uint8_t sectors_per_track = 0;
    std::uint8_t sides = 1;
    std::uint32_t sectors() const { return std::uint32_t{tracks} * sectors_per_track * sides; }
    std::size_t image_size() const { return std::size_t{sectors()} * kSectorSize; }
};
Geometry geometry_of(const D80DiskInfo& info);
// From a file's bytes, signature or not; no geometry (0 sectors) for a file too short to hold
// the system sector's fields.
Geometry geometry_of(std::span<const std::uint8_t> file);

// The size a D80 image file must have to hold its whole disk; 0 when the file is no D80 image.
// A shorter file is cut: every program that reads an existing image measures it so.
std::size_t whole_image_size(std::span<const std::uint8_t> file);
// A whole D80 image: the signature and exactly the size its geometry gives. No tape looks like
// that by chance.
bool is_whole_image(std::span<const std::uint8_t> file);

// unreel loads up to the largest geometry it reads: 94 tracks x 10 sectors x 2 sides.
inline constexpr std::uint8_t kMaxTracks = 94;
inline constexpr std::size_t kReadCapacity = 1880 * kSectorSize;

// The disks of every MDOS drive are 9 sectors a track, 40 or 80 tracks on one side or two, and
// up to 94 tracks on the later systems' disks: reeldisk makes and changes all of them. Two
// tracks are the least that leave room for a file beside the system area. Why a geometry is
// none of those ("D80 disks have 9 sectors a track"), or empty when it is one.
inline constexpr std::uint8_t kWritableSectorsPerTrack = 9;
inline constexpr std::uint8_t kMinWritableTracks = 2;
std::string unwritable_geometry(std::uint32_t tracks, std::uint32_t sectors_per_track,
                                std::uint32_t sides);
bool is_writable(const Geometry& geometry);

// Verdicts are formats::Opening's: never damaged, since the checker judges the rest.
// reelcopy writes only its own geometry, 80 x 9 with two sides.
formats::Opening check_d80_for_writing(const D80DiskInfo& info);
// unreel reads up to 94 tracks and 10 sectors per track.
formats::Opening check_d80_for_reading(const D80DiskInfo& info);

// A directory slot no file occupies: never used (0xE5) or wiped (0x00). Writers fill such a
// slot, and the checker passes it over.
inline bool slot_is_free(std::uint8_t first_byte) {
    return first_byte == kNeverUsed || first_byte == 0x00;
}
// The only slot the extractor passes over without a line is one never used: a slot wiped to 0
// still holds the rest of an entry, so it is listed as skipped rather than silently dropped.
inline bool slot_never_used(std::uint8_t first_byte) {
    return first_byte == kNeverUsed;
}

// Everything found wrong with a D80 image, by the checker and by the chain walk.
enum class Fault {
    // The image as a whole. not_d80 ends the check, and so does an image too short to hold
    // the table and the directory.
    not_d80,      // too short for a system sector, or no "SDOS" signature
    image_length, // the file length is not what the geometry in the system sector gives
    // The allocation table.
    unavailable_value, // a value that must read 0xDDD (sectors 0-13, numbers past the disk) does
                       // not
    spare_nibble, // the low half of byte 511 of a table sector, which no value owns, is not 0xD
    lost_sector,  // a run of data sectors whose values say used but that no chain reaches
    // Directory entries and their chains.
    chain_out_of_range, // a chain names a sector outside the data area (0-13 or past the disk)
    chain_loop,         // a chain comes back to a sector it already passed
    chain_bad_value,    // a chain runs into a value that is neither a next sector nor an end
    chain_free_sector,  // a chain runs into a sector the table calls free
    cross_link,         // a sector belongs to two chains
    length_mismatch,    // the entry's length disagrees with its chain
};

// What a table value makes of its sector within a chain: a link to the next sector, the last
// sector holding `bytes` of the file, or a fault. 0xC00 ends a chain of one sector that holds
// nothing (an empty file's), and only as its first sector.
struct Link {
    std::optional<Fault> fault;
    bool last = false;
    std::size_t bytes = kSectorSize;
};
Link link_of(std::uint16_t value, bool first);

// How a walk ended.
struct ChainEnd {
    std::optional<Fault> fault; // nothing: the chain ends properly (or the visitor stopped it)
    bool stopped = false;       // the visitor asked to stop
    std::uint32_t sector = 0;   // the last sector, or where the fault lies
    std::uint16_t value = 0;    // the table value of that sector (0 when it has none)
    std::uint32_t sectors = 0;  // sectors visited
};

// Walks the chain that starts at `first` through the table of `image` (which must hold sectors
// 0-5), calling `visit(sector, bytes)` for each of its sectors in order, with the bytes of the
// file that sector holds; `visit` returns false to stop. A chain may use the data sectors the
// table has values for, 14 to 1704, each at most once. Whether the image holds a sector's bytes
// is for the visitor to ask; the geometry does not narrow the range, since the values of
// numbers past the disk's last sector must read unavailable, which no chain passes.
template <typename Visit>
ChainEnd walk_chain(std::span<const std::uint8_t> image, std::uint32_t first, Visit&& visit) {
    std::bitset<kTableValues> passed;
    ChainEnd result;
    std::uint32_t s = first;
    for (;;) {
        result.sector = s;
        if (s < kFirstDataSector || s >= kTableValues) {
            result.fault = Fault::chain_out_of_range;
            return result;
        }
        if (passed[s]) {
            result.fault = Fault::chain_loop;
            return result;
        }
        passed[s] = true;
        result.value = table_value(image, s);
        const Link link = link_of(result.value, result.sectors == 0);
        if (link.fault) {
            result.fault = link.fault;
            return result;
        }
        ++result.sectors;
        if (!visit(s, link.bytes)) {
            result.stopped = true;
            return result;
        }
        if (link.last) {
            return result;
        }
        s = result.value;
    }
}

} // namespace reel::d80
