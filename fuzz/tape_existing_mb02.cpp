// reelkit or reelvault storing an arbitrary tape in an arbitrary existing image.
//
// Input: a control byte, the directory, the tape as a length-prefixed field, then the image.
// Control bit 0 picks reelvault's geometry, bit 1 lays the image bytes over a fresh image of
// the converter (so short inputs reach deep into sound images), bit 2 makes the image's FAT
// redundancy right first.

#include "fuzz/mb02_tape.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel::fuzz;
    Input input(data, size);
    const std::uint8_t control = input.byte();
    const std::uint8_t directory = input.byte();
    const Bytes tape = input.field();
    Bytes image = input.rest();
    const bool vault = control & 1;
    if (control & 2) {
        image = overlay(fresh_converter_image(vault).bytes, image);
    }
    if (control & 4) {
        seal_mb02(image);
    }
    run_converter(vault, directory, tape, image);
    return 0;
}
