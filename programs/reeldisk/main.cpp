// reeldisk's entry point.

#include "common/exit_codes.hpp"
#include "common/program.hpp"
#include "programs/reeldisk/reeldisk.hpp"

#include <ctime>

int main(int argc, char** argv) {
    // Lost standard output is output not written in full: a listing or a file taken out.
    return reel::run_main(argc, argv, {"reeldisk", reel::kExitCannotWrite},
                          [](const std::vector<std::string>& args, reel::Streams io) {
                              return reel::run_reeldisk(
                                  args, io, reel::os_file_system(),
                                  static_cast<std::uint32_t>(std::time(nullptr)));
                          });
}
