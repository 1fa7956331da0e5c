// The table of formats and the probes that read it.

#include "formats/registry.hpp"

#include "d80/rules.hpp"
#include "mb02/rules.hpp"
#include "mb02/volume.hpp"
#include "tape/tape.hpp"
#include "tape/tzx.hpp"

#include <algorithm>
#include <array>

namespace reel::formats {

namespace {

bool mb02_whole(std::span<const std::uint8_t> file) {
    return mb02::reading_verdict(file) == mb02::Verdict::usable;
}

constexpr std::array kFormats{
    Format{FormatId::tzx, kTzxKind, false, tape::is_tzx, tape::tzx_is_whole},
    Format{FormatId::mb02, kMb02Kind, true, mb02::is_mb02_image, mb02_whole},
    Format{FormatId::d80, kD80Kind, true, d80::recognise, d80::is_whole_image},
    Format{FormatId::tap, kTapKind, false, tape::looks_like_tap, tape::looks_like_tap},
};

} // namespace

std::span<const Format> all_formats() {
    return kFormats;
}

const Format& format(FormatId id) {
    return *std::ranges::find(kFormats, id, &Format::id);
}

const Format* format_of(std::span<const std::uint8_t> file) {
    const auto found =
        std::ranges::find_if(kFormats, [&](const Format& f) { return f.shows_signs(file); });
    return found == kFormats.end() ? nullptr : &*found;
}

const Format* whole_image_of(std::span<const std::uint8_t> file) {
    const auto found = std::ranges::find_if(
        kFormats, [&](const Format& f) { return f.image && f.is_whole(file); });
    return found == kFormats.end() ? nullptr : &*found;
}

} // namespace reel::formats
