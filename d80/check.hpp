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

// Whether a writer must refuse an image the checker found `problem` in. One that only adds files
// in free sectors and slots must refuse a file's sector that the table calls free, which it
// would hand out again and overwrite, and an image of another length, which it would write at
// its disk's; every other damage it leaves as it is, for the checker to find on the image it
// writes. One whose changes reach `anywhere` (reeldisk's) refuses all damage.
bool refused_for_writing(const Problem& problem, bool anywhere);

// The checker's findings that keep a writer from an image, empty when it may go on. `image` is
// the image as the writer will write it; the bytes from `held` on are the zeros that complete a
// file cut short, and a file that held more than the image (`held` past its end) is refused for
// its length, since what follows the image would be dropped. A cut that took away the system area
// or a sector the table does not call free (or unavailable, or bad) leaves files that would be
// zeros and is refused with the findings of the file as it was (up to `held`); one that took only
// free sectors loses nothing.
std::vector<Problem> damage_for_writing(std::span<const std::uint8_t> image, std::uint64_t held,
                                        bool anywhere);

// One line of plain text for a user, without a line break.
std::string describe(const Problem& problem);

} // namespace reel::d80
