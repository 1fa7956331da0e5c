// TZX files read into TAP blocks and written from them, on the rules of tzx.cpp.

#include "tape/tzx_codec.hpp"

#include "tape/tzx.hpp"

namespace reel::tape {

std::string TzxCodec::why_not_a_tape(std::span<const std::uint8_t>) const {
    return {};
}

formats::TapeRead TzxCodec::read(ByteBuffer file) const {
    TzxTape tape = tzx_to_tap(file);
    formats::TapeRead read;
    read.tap = std::move(tape.tap);
    read.places.reserve(tape.places.size());
    for (const TzxPlace& place : tape.places) {
        read.places.push_back({place.number, place.offset});
    }
    for (const TzxWarning& warning : tape.warnings) {
        read.warnings.push_back(tzx_warning_text(warning));
        // A newer version's blocks are all read; every other warning skips its block.
        read.left_out += warning.kind != TzxWarningKind::version;
    }
    if (tape.damaged) {
        read.damage = tzx_damage_text(*tape.damaged);
    }
    return read;
}

void TzxCodec::start(ByteBuffer& out) const {
    const auto header = tzx_file_header();
    out.insert(out.end(), header.begin(), header.end());
}

void TzxCodec::append(ByteBuffer& out, std::span<const std::uint8_t> tap) const {
    append_tap_as_tzx(out, tap);
}

void TzxCodec::append_block(ByteBuffer& out,
                            std::span<const std::span<const std::uint8_t>> block) const {
    const auto prefix = tzx_standard_block_prefix();
    out.insert(out.end(), prefix.begin(), prefix.end());
    for (const auto piece : block) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
}

std::optional<std::string> TzxCodec::cut(std::span<const std::uint8_t> file) const {
    const std::optional<TzxBlock> damaged = tzx_damage(file);
    return damaged ? std::optional(tzx_damage_text(*damaged)) : std::nullopt;
}

const TzxCodec kTzxCodec{};

} // namespace reel::tape
