// reelinfo's entry point.

#include "common/exit_codes.hpp"
#include "common/program.hpp"
#include "programs/reelinfo/reelinfo.hpp"

int main(int argc, char** argv) {
    // A listing that cannot be written is trouble, as a file that cannot be read is.
    return reel::run_main(argc, argv, {"reelinfo", reel::kExitCannotOpen},
                          [](const std::vector<std::string>& args, reel::Streams io) {
                              return reel::run_reelinfo(args, io, reel::os_file_system());
                          });
}
