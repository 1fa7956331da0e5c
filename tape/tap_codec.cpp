// A TAP file is its own TAP blocks: nothing to convert, only whole blocks to keep.

#include "tape/tap_codec.hpp"

#include "common/text.hpp"
#include "tape/tape.hpp"

namespace reel::tape {

std::string TapCodec::why_not_a_tape(std::span<const std::uint8_t> file) const {
    return why_not_a_tap(file);
}

formats::TapeRead TapCodec::read(ByteBuffer file) const {
    // A cut tail is read as the walk reads it (the end of the tape), not refused: a tape cut
    // short still holds every file before the cut.
    formats::TapeRead read;
    read.tap = std::move(file);
    return read;
}

void TapCodec::start(ByteBuffer&) const {}

void TapCodec::append(ByteBuffer& out, std::span<const std::uint8_t> tap) const {
    const auto whole = tap.first(whole_blocks_end(tap));
    out.insert(out.end(), whole.begin(), whole.end());
}

void TapCodec::append_block(ByteBuffer& out,
                            std::span<const std::span<const std::uint8_t>> block) const {
    for (const auto piece : block) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
}

std::optional<std::string> TapCodec::cut(std::span<const std::uint8_t> file) const {
    const std::size_t end = whole_blocks_end(file);
    return end == file.size() ? std::nullopt
                              : std::optional(strprintf("it stops being one at offset %zu", end));
}

const TapCodec kTapCodec{};

} // namespace reel::tape
