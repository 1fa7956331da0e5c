// reelinfo on any tape. Input: the tape.

#include "fuzz/reelinfo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    reel::fuzz::check_report(reel::info::inspect_tap({data, size}));
    return 0;
}
