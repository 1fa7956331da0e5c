#pragma once
// unreel: the files of a D80 disk image back onto a tape.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <string>
#include <vector>

namespace reel {

// Appends every file of a D80 image to a TAP tape.
int run_unreel(const std::vector<std::string>& args, Streams io, FileSystem& fs);

} // namespace reel
