#include "programs/reelvault/reelvault.hpp"

#include "programs/reelkit/converter.hpp"

namespace reel {

int run_reelvault(const std::vector<std::string>& args, Streams io, std::uint32_t time_seed) {
    static constexpr ConverterProgram kReelvault{
        mb02::kReelvaultGeometry, "REELVAULT 0.0 beta\nREELKIT 1.2 stable\n\n", "reelvault", true};
    return run_converter(kReelvault, args, io, time_seed);
}

} // namespace reel
