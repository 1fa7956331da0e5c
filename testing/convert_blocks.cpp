// The converters' storing of a tape's files, run on an image in memory.

#include "testing/convert_blocks.hpp"

#include "convert/tape_to_disk.hpp"
#include "mb02/image.hpp"

#include <sstream>

namespace reel {

bool convert_blocks(mb02::Store& store, std::uint8_t directory, std::span<const std::uint8_t> tape,
                    std::ostream& out) {
    const auto image = mb02::disk_image(store);
    // The converters' own words are theirs; here it is enough that the walk stops.
    convert::TapeFileStore files(*image, mb02::kDiskFormat, directory, [](formats::AddResult) {
        return convert::StoreStop{"full!!!\n", {}};
    });
    std::ostringstream warnings;
    const Console console{out, out, warnings, ""};
    const auto stop = convert::walk_tape(tape, files, console);
    const auto bytes = stop ? image->bytes() : image->finish();
    store.image.bytes.assign(bytes.begin(), bytes.end());
    // The searches start over on the bytes as they now stand.
    mb02::adopt_layout(store, store.layout);
    if (stop) {
        report_failure(console, stop);
        return false;
    }
    return true;
}

} // namespace reel
