#include "programs/reelcopy/reelcopy.hpp"

#include "common/exit_codes.hpp"
#include "convert/d80_disk.hpp"

#include <ostream>

namespace reel {

int run_reelcopy(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t time_seed) {
    std::ostream& out = io.out;
    out << "REELCOPY 1.2 stable\n\n";
    return run_two_paths_with_pause(args, io,
                                    "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n"
                                    "        [p/P] - PAUSE\n",
                                    kExitUsage, kExitCannotOpen, [&] {
                                        return convert::tape_to_d80(
                                            fs, args[1], args[2], io,
                                            invocation_name(args, "reelcopy"), time_seed);
                                    });
}

} // namespace reel
