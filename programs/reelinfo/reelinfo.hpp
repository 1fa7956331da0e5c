#pragma once
// reelinfo: lists and checks tapes and disk images.

#include "common/file_system.hpp"
#include "common/program.hpp"

#include <string>
#include <vector>

namespace reel {

// Lists and verifies tapes and disk images: `reelinfo [--json] FILE...`. Only reads `fs`.
int run_reelinfo(const std::vector<std::string>& args, Streams io, FileSystem& fs);

} // namespace reel
