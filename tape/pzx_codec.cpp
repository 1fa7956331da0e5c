// PZX files read into TAP blocks and written from them, on the rules of pzx.cpp.

#include "tape/pzx_codec.hpp"

#include "tape/pzx.hpp"

namespace reel::tape {

std::string PzxCodec::why_not_a_tape(std::span<const std::uint8_t>) const {
    return {};
}

formats::TapeRead PzxCodec::read(ByteBuffer file) const {
    PzxTape tape = pzx_to_tap(file);
    formats::TapeRead read;
    read.tap = std::move(tape.tap);
    read.places.reserve(tape.places.size());
    for (const PzxPlace& place : tape.places) {
        read.places.push_back({place.number, place.offset});
    }
    for (const PzxWarning& warning : tape.warnings) {
        read.warnings.push_back(pzx_warning_text(warning));
        // Turbo data is all there; only its timing is lost.
        read.left_out += warning.kind != PzxWarningKind::turbo;
    }
    if (tape.damaged) {
        read.damage = pzx_damage_text(*tape.damaged);
    }
    return read;
}

void PzxCodec::start(ByteBuffer& out) const {
    append_pzx_header(out);
}

void PzxCodec::append(ByteBuffer& out, std::span<const std::uint8_t> tap) const {
    append_tap_as_pzx(out, tap);
}

std::optional<std::string> PzxCodec::cut(std::span<const std::uint8_t> file) const {
    const std::optional<PzxDamage> damage = pzx_damage(file);
    return damage ? std::optional(pzx_damage_text(*damage)) : std::nullopt;
}

const PzxCodec kPzxCodec{};

} // namespace reel::tape
