#pragma once
// The D80 image checker, on the rules every reader and writer uses.
// It looks at the system sector, the allocation table's unavailable values and the chain of
// every directory entry, and reports every problem it finds, not only the first, so that it
// can tell a user everything that is wrong with a disk.

#include "d80/rules.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::d80 {

// Where a problem lies. Fields that do not apply hold -1.
struct Problem {
    Fault kind;
    std::int64_t sector = -1;     // the sector (or table value number) concerned
    std::int32_t slot = -1;       // directory slot 0..127 in directory order
    std::int32_t other_slot = -1; // for a cross-link: the slot whose chain had the sector first
    std::int64_t expected = -1;
    std::int64_t found = -1;
};

// Checks an image given as the whole file. An empty result means the image is sound.
std::vector<Problem> find_problems(std::span<const std::uint8_t> file);

// A problem a writer must not go past: a file's sector that the table calls free, which the
// writer would hand out again and overwrite. The first such problem, or nothing.
std::optional<Problem> damage_that_blocks_writing(const std::vector<Problem>& problems);

// One line of plain text for a user, without a line break.
std::string describe(const Problem& problem);

} // namespace reel::d80
