#pragma once
// The TZX tape as a codec: reading keeps the blocks that are TAP blocks byte for byte and says
// which it skipped; writing makes each TAP block a standard speed block.

#include "formats/tape_codec.hpp"

namespace reel::tape {

class TzxCodec final : public formats::TapeCodec {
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
extern const TzxCodec kTzxCodec;

} // namespace reel::tape
