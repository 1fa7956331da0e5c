// reelinfo on any file taken for a D80 image.
//
// Input: a control byte, then the image. Control bit 0 lays the image bytes over a fresh image
// instead of taking them as the whole file, so that short inputs reach deep into the checks.

#include "d80/volume.hpp"
#include "fuzz/reelinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel;
    fuzz::Input input(data, size);
    const bool overlay = (input.byte() & 1) != 0;
    const fuzz::Bytes rest = input.rest();
    ByteBuffer image(rest);
    if (overlay) {
        image = d80::create_d80_image("fuzz", 0).bytes;
        std::copy_n(rest.begin(), std::min(rest.size(), image.size()), image.begin());
    }
    fuzz::check_report(info::inspect_d80(std::move(image)));
    return 0;
}
