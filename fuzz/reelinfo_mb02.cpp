// reelinfo on any file taken for an MB-02 image. Input: the image.

#include "fuzz/reelinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel;
    const info::FileReport report = info::inspect_mb02(ByteBuffer(data, data + size));
    fuzz::check_report(report);
    const auto& listing = std::get<info::Mb02Listing>(report.listing);
    fuzz::require(report.problems.empty() == false || listing.layout_usable,
                  "a sound image without a usable layout");
    return 0;
}
