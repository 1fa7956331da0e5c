#pragma once
// unvault: the directories of an MB-02 disk image back onto a tape.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <string>
#include <vector>

namespace reel {

// Appends the files of one directory, or of every directory, of an MB-02 image to a TAP tape.
int run_unvault(const std::vector<std::string>& args, Streams io, FileSystem& fs);

} // namespace reel
