#pragma once
// rawpack: stores one raw binary file with a load address in a directory of an MB-02 image,
// formatting a new image of any geometry or adding to an existing one.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <string>
#include <vector>

namespace reel {

// args[0] is the program's name. Returns the exit code: 0 done (also help and version), 1 a
// wrong command line or an unreadable image, 2 a file, memory, space or damaged-image error.
int run_rawpack(const std::vector<std::string>& args, Streams io, FileSystem& fs);

} // namespace reel
