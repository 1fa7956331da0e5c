// Windows: standard output written in full and settled at exit.

#include "common/process.hpp"

#include <cerrno>
#include <climits>
#include <io.h>

namespace reel::process {

// The files the programs open are system handles, never C runtime descriptors, so none of them
// can take a standard stream's place; a missing standard handle makes its writes fail.
void take_standard_descriptors() {}

Written write_standard_output(const char* data, std::size_t size) {
    const int written = ::_write(1, data, static_cast<unsigned>(size < INT_MAX ? size : INT_MAX));
    if (written > 0) {
        return {static_cast<std::size_t>(written), 0};
    }
    return {0, written == 0 ? ENOSPC : errno};
}

int settle_standard_output() {
    return 0;
}

} // namespace reel::process
