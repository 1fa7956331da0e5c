// reelkit: a tape into a directory of an MB-02 disk image.

#include "programs/reelkit/reelkit.hpp"

#include "convert/mb02_disk.hpp"

namespace reel {

int run_reelkit(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                std::uint32_t time_seed) {
    static constexpr convert::ConverterProgram kReelkit{
        mb02::kReelkitGeometry, "REELKIT 1.3 stable\n", "82 x 11 x 2 sectors", "reelkit", false};
    return convert::run_converter(kReelkit, args, io, fs, time_seed);
}

} // namespace reel
