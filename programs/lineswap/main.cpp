// lineswap's entry point.

#include "common/exit_codes.hpp"
#include "common/program.hpp"
#include "programs/lineswap/lineswap.hpp"

int main(int argc, char** argv) {
    // lineswap fails with 1 whatever went wrong.
    return reel::run_main(argc, argv, {"lineswap", reel::kLineswapExitFailed},
                          [](const std::vector<std::string>& args, reel::Streams io) {
                              return reel::run_lineswap(args, io, reel::os_file_system());
                          });
}
