#include "programs/reelinfo/reelinfo.hpp"

#include <iostream>

int main(int argc, char** argv) {
    return reel::run_reelinfo(reel::collect_args(argc, argv), {std::cin, std::cout, std::cerr},
                              reel::os_file_system());
}
