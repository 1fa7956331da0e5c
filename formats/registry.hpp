#pragma once
// The formats the suite knows, one row each, in the one order every program probes a file:
// reelinfo's choice of listing, the converters' "this is an image, not a tape" and the
// extractors' "this is a tape, not an image" all read this table. A new format is its own
// folder of rules and one row here.

#include <cstdint>
#include <span>
#include <string_view>

namespace reel::formats {

enum class FormatId { tzx, mb02, d80, tap };

// How messages name each kind of file.
inline constexpr std::string_view kTzxKind = "a TZX tape";
inline constexpr std::string_view kMb02Kind = "an MB-02 disk image";
inline constexpr std::string_view kD80Kind = "a D80 disk image";
inline constexpr std::string_view kTapKind = "a TAP tape";

struct Format {
    FormatId id;
    std::string_view kind; // as messages name it
    bool image;            // a disk image rather than a tape
    // The signs the format starts with: a file that shows them is of this format, sound or
    // damaged; a damaged image is not taken for another kind.
    bool (*shows_signs)(std::span<const std::uint8_t> file);
    // A whole, usable file of the format, its size included: strict enough that no real file of
    // another kind passes.
    bool (*is_whole)(std::span<const std::uint8_t> file);
};

// Every row, in probe order (the TAP tape, which has no signature but its block lengths, last).
std::span<const Format> all_formats();
const Format& format(FormatId id);

// The first format whose signs the file shows; nothing for a file of no known format.
const Format* format_of(std::span<const std::uint8_t> file);

// The disk image a file is, whole and usable, when it is one: what a converter refuses to take
// as a tape and an extractor refuses to append to.
const Format* whole_image_of(std::span<const std::uint8_t> file);

} // namespace reel::formats
