#include "programs/reelcopy/reelcopy.hpp"

#include "common/exit_codes.hpp"
#include "convert/d80_disk.hpp"
#include "convert/tape_to_disk.hpp"

#include <ostream>

namespace reel {

int run_reelcopy(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t time_seed) {
    static constexpr TwoPathProgram kReelcopy{"REELCOPY 1.2 stable\n",
                                              "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n"
                                              "        [p/P] - PAUSE\n",
                                              convert::kNoMemoryMessage, "reelcopy", false};
    return run_two_paths_with_pause(
        kReelcopy, args, io, fs,
        [&](const std::string& tape, const std::string& image, const Console& console) {
            return convert::tape_to_d80(fs, io.in, tape, image, console, time_seed);
        });
}

} // namespace reel
