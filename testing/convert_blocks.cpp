// The converters' storing of a tape's files, run on an image in memory.

#include "testing/convert_blocks.hpp"

#include "convert/mb02_disk.hpp"
#include "convert/tape_to_disk.hpp"

#include <sstream>

namespace reel {

bool convert_blocks(mb02::Store& store, std::uint8_t directory, std::span<const std::uint8_t> tape,
                    std::ostream& out) {
    convert::Mb02Files files(store, directory);
    std::ostringstream warnings;
    const Console console{out, out, warnings, ""};
    if (const auto stop = convert::walk_tape(tape, files, console)) {
        report_failure(console, stop);
        return false;
    }
    mb02::seal_fat(store);
    return true;
}

} // namespace reel
