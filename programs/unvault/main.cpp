#include "programs/unvault/unvault.hpp"

#include <iostream>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const int code = reel::run_unvault(reel::collect_args(argc, argv), reel::standard_streams(),
                                       reel::os_file_system());
    std::cout.flush();
    return code;
}
