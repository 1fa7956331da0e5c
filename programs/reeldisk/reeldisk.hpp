#pragma once
// reeldisk: single files inside MB-02 and D80 images.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace reel {

// Lists, takes out, puts in, deletes and renames single files of MB-02 and D80 images, and makes
// blank ones; `seed` draws the disk ID of a new image.
int run_reeldisk(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t seed = 0);

} // namespace reel
