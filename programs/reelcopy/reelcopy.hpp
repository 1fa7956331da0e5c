#pragma once
// reelcopy: a tape into a D80 disk image.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace reel {

// Stores every file of a TAP tape in a D80 image, formatting a new image when none exists.
// `time_seed` (the clock in seconds) seeds the two disk-ID bytes of a new image.
int run_reelcopy(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t time_seed);

} // namespace reel
