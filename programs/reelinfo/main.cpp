#include "programs/reelinfo/reelinfo.hpp"

#include <iostream>

int main(int argc, char** argv) {
    // A listing is thousands of small insertions; kept in step with C's stdio, each one is a call
    // into the C library, and on Windows a write of its own.
    std::ios::sync_with_stdio(false);
    const int code = reel::run_reelinfo(reel::collect_args(argc, argv),
                                        {std::cin, std::cout, std::cerr}, reel::os_file_system());
    std::cout.flush();
    return code;
}
