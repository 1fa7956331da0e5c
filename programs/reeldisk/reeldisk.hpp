#pragma once
// reeldisk: single files inside MB-02 and D80 images.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <string>
#include <vector>

namespace reel {

// Lists, takes out, puts in, deletes and renames single files of MB-02 and D80 images.
int run_reeldisk(const std::vector<std::string>& args, Streams io, FileSystem& fs);

} // namespace reel
