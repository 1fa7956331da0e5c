// unvault's entry point.

#include "common/exit_codes.hpp"
#include "common/program.hpp"
#include "programs/unvault/unvault.hpp"

int main(int argc, char** argv) {
    // Lost standard output is output not written in full, as the tape that cannot be written is.
    return reel::run_main(argc, argv, {"unvault", reel::kExitCannotWrite},
                          [](const std::vector<std::string>& args, reel::Streams io) {
                              return reel::run_unvault(args, io, reel::os_file_system());
                          });
}
