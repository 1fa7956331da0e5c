// rawpack's entry point.

#include "common/exit_codes.hpp"
#include "common/program.hpp"
#include "programs/rawpack/rawpack.hpp"

int main(int argc, char** argv) {
    // rawpack's own code for a file it cannot write.
    return reel::run_main(argc, argv, {"rawpack", reel::kRawpackExitFailed},
                          [](const std::vector<std::string>& args, reel::Streams io) {
                              return reel::run_rawpack(args, io, reel::os_file_system());
                          });
}
