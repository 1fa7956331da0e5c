#include "programs/reelkit/reelkit.hpp"

#include "programs/reelkit/converter.hpp"

namespace reel {

int run_reelkit(const std::vector<std::string>& args, Streams io, std::uint32_t time_seed) {
    static constexpr ConverterProgram kReelkit{mb02::kReelkitGeometry, "REELKIT 1.3 stable\n\n",
                                               "reelkit", false};
    return run_converter(kReelkit, args, io, time_seed);
}

} // namespace reel
