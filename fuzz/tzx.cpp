// The TZX reader on any bytes: it must stay inside them and end, and what it makes of a whole
// file must be a tape of whole TAP blocks that the writer turns back into a TZX the reader
// reads as the same tape, without a warning.
//
// Input: the file after its 8-byte signature (version bytes, then the blocks).

#include "tape/tzx.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void check(bool invariant) {
    if (!invariant) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel::tape;
    std::vector<std::uint8_t> file(kTzxSignature.begin(), kTzxSignature.end());
    file.insert(file.end(), data, data + size);
    const TzxTape tape = tzx_to_tap(file);
    check(tape.tap.size() <= file.size());
    check(tzx_is_whole(file) == !tape.damaged);
    for (const TzxWarning& warning : tape.warnings) {
        check(!tzx_warning_text(warning).empty());
    }
    if (tape.damaged) {
        check(!tzx_damage_text(*tape.damaged).empty());
        return 0;
    }
    const auto header = tzx_file_header();
    reel::ByteBuffer again(header.begin(), header.end());
    append_tap_as_tzx(again, tape.tap);
    const TzxTape back = tzx_to_tap(again);
    check(!back.damaged && back.warnings.empty());
    check(std::ranges::equal(back.tap, tape.tap));
    return 0;
}
