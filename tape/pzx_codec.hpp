#pragma once
// The PZX tape as a codec: reading keeps the data blocks as TAP blocks and says which it skipped
// or took without their timing; writing saves each TAP block as the ROM does.

#include "formats/tape_codec.hpp"

namespace reel::tape {

class PzxCodec final : public formats::TapeCodec {
public:
    std::string why_not_a_tape(std::span<const std::uint8_t> file) const override;
    formats::TapeRead read(ByteBuffer file) const override;
    void start(ByteBuffer& out) const override;
    void append(ByteBuffer& out, std::span<const std::uint8_t> tap) const override;
    std::optional<std::string> cut(std::span<const std::uint8_t> file) const override;
};

// The one codec of the format, which its registry row holds.
extern const PzxCodec kPzxCodec;

} // namespace reel::tape
