#pragma once
// reelkit: a tape into a directory of an MB-02 disk image.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace reel {

// Copies every file of a TAP tape into one directory of an 82 x 11 x 2 MB-02 image, creating
// the image when it does not exist. `time_seed` draws the disk ID of a new image.
int run_reelkit(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                std::uint32_t time_seed);

} // namespace reel
