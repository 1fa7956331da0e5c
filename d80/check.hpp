#pragma once
// A full consistency check of a D80 image: the system sector, the allocation table's
// unavailable values, and the chain of every directory entry. It reports every problem it
// finds, not only the first, so that it can tell a user everything that is wrong with a disk.

#include "d80/d80.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace reel::d80 {

enum class ProblemKind {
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
    cross_link,         // a sector belongs to two chains
    length_mismatch,    // the entry's length disagrees with its chain
};

// Where a problem lies. Fields that do not apply hold -1.
struct Problem {
    ProblemKind kind;
    std::int64_t sector = -1;     // the sector (or table value number) concerned
    std::int32_t slot = -1;       // directory slot 0..127 in directory order
    std::int32_t other_slot = -1; // for a cross-link: the slot whose chain had the sector first
    std::int64_t expected = -1;
    std::int64_t found = -1;
};

// Checks an image given as the whole file. An empty result means the image is sound.
std::vector<Problem> find_problems(std::span<const std::uint8_t> file);

// One line of plain text for a user, without a line break.
std::string describe(const Problem& problem);

} // namespace reel::d80
