#include "programs/reelcopy/reelcopy.hpp"

#include "common/exit_codes.hpp"
#include "convert/d80_disk.hpp"
#include "convert/tape_to_disk.hpp"

#include <ostream>

namespace reel {

int run_reelcopy(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t time_seed) {
    constexpr std::string_view kVersion = "REELCOPY 1.2 stable\n";
    constexpr const char* kUsage = "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n"
                                   "        [p/P] - PAUSE\n";
    const OutOfMemory out_of_memory{io.out, convert::kNoMemoryMessage, kExitCannotOpen};
    return run_two_paths_with_pause(args, io, kVersion, kUsage, kExitUsage, out_of_memory, [&] {
        return convert::tape_to_d80(fs, args[1], args[2], io, invocation_name(args, "reelcopy"),
                                    time_seed);
    });
}

} // namespace reel
