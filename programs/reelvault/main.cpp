#include "programs/reelvault/reelvault.hpp"

#include <ctime>
#include <iostream>

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    const int code =
        reel::run_reelvault(reel::collect_args(argc, argv), reel::standard_streams(),
                            reel::os_file_system(), static_cast<std::uint32_t>(std::time(nullptr)));
    std::cout.flush();
    return code;
}
