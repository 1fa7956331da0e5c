// The start of every program on Linux: what its standard streams are connected to.

#include "common/program.hpp"

#include <iostream>
#include <unistd.h>

namespace reel {

Streams standard_streams() {
    return {std::cin, std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1,
            ::isatty(STDERR_FILENO) == 1};
}

} // namespace reel
