#pragma once
// The TAP tape as a codec: its blocks are the suite's own, so reading takes the file as it
// stands and writing copies whole blocks.

#include "formats/tape_codec.hpp"

namespace reel::tape {

class TapCodec final : public formats::TapeCodec {
public:
    std::string why_not_a_tape(std::span<const std::uint8_t> file) const override;
    formats::TapeRead read(ByteBuffer file) const override;
    void start(ByteBuffer& out) const override;
    void append(ByteBuffer& out, std::span<const std::uint8_t> tap) const override;
    void append_block(ByteBuffer& out,
                      std::span<const std::span<const std::uint8_t>> block) const override;
    std::optional<std::string> cut(std::span<const std::uint8_t> file) const override;
};

// The one codec of the format, which its registry row holds.
extern const TapCodec kTapCodec;

} // namespace reel::tape
