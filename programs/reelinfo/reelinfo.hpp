#pragma once

#include "common/program.hpp"

#include <string>
#include <vector>

namespace reel {

// Lists and verifies tapes and disk images: `reelinfo [--json] FILE...`.
int run_reelinfo(const std::vector<std::string>& args, Streams io);

} // namespace reel
