#include "common/program.hpp"
#include "programs/lineswap/lineswap.hpp"

#include <iostream>

int main(int argc, char** argv) {
    return reel::run_lineswap(reel::collect_args(argc, argv), {std::cin, std::cout, std::cerr},
                              reel::os_file_system());
}
