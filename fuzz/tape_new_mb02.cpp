// reelkit or reelvault storing an arbitrary tape in a new image.
//
// Input: a control byte (bit 0: reelvault's geometry), the directory, then the tape.

#include "fuzz/mb02_tape.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reel::fuzz::Input input(data, size);
    const std::uint8_t control = input.byte();
    const std::uint8_t directory = input.byte();
    reel::fuzz::run_converter(control & 1, directory, input.rest(), std::nullopt);
    return 0;
}
