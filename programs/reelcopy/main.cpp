#include "programs/reelcopy/reelcopy.hpp"

#include <ctime>
#include <iostream>

int main(int argc, char** argv) {
    return reel::run_reelcopy(reel::collect_args(argc, argv), reel::standard_streams(),
                              reel::os_file_system(),
                              static_cast<std::uint32_t>(std::time(nullptr)));
}
