#pragma once
// reelvault: a tape into a directory of a large MB-02 disk image.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace reel {

// reelkit for the large disk: 127 x 8 x 2 in an image of 2048 sectors (2 MiB).
int run_reelvault(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                  std::uint32_t time_seed);

} // namespace reel
