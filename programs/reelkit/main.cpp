// reelkit's entry point.

#include "common/exit_codes.hpp"
#include "common/program.hpp"
#include "programs/reelkit/reelkit.hpp"

#include <ctime>

int main(int argc, char** argv) {
    // Lost standard output is output not written in full, as the image that cannot be written is.
    return reel::run_main(argc, argv, {"reelkit", reel::kExitCannotWrite},
                          [](const std::vector<std::string>& args, reel::Streams io) {
                              return reel::run_reelkit(
                                  args, io, reel::os_file_system(),
                                  static_cast<std::uint32_t>(std::time(nullptr)));
                          });
}
