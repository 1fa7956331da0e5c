// reelvault: a tape into a directory of a large MB-02 disk image.

#include "programs/reelvault/reelvault.hpp"

#include "convert/mb02_disk.hpp"

namespace reel {

int run_reelvault(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                  std::uint32_t time_seed) {
    static constexpr convert::ConverterProgram kReelvault{
        mb02::kReelvaultGeometry, "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n",
        "127 x 8 x 2 sectors (2 MiB)", "reelvault", true};
    return convert::run_converter(kReelvault, args, io, fs, time_seed);
}

} // namespace reel
