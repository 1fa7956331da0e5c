#pragma once
// The formats the suite knows, one row each, in the one order every program probes a file:
// reelinfo's choice of listing, the converters' "this is an image, not a tape" and the
// extractors' "this is a tape, not an image" all read this table. A new format is its own
// folder of rules and one row here.

#include "formats/disk_image.hpp"
#include "formats/report.hpp"
#include "formats/tape_codec.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace reel::formats {

// The one list of format names in the tree: everything that must tell formats apart asks a row
// what it can do, and only the programs whose format is fixed name one.
enum class FormatId { tzx, pzx, mb02, d80, tap };

// How messages name each kind of file.
inline constexpr std::string_view kTzxKind = "a TZX tape";
inline constexpr std::string_view kPzxKind = "a PZX tape";
inline constexpr std::string_view kMb02Kind = "an MB-02 disk image";
inline constexpr std::string_view kD80Kind = "a D80 disk image";
inline constexpr std::string_view kTapKind = "a TAP tape";

struct Format {
    FormatId id;
    std::string_view name;  // as --format and reelinfo's JSON name it: "mb02"
    std::string_view title; // as a line names the format: "MB-02"
    std::string_view kind;  // as messages name a file of it: "an MB-02 disk image"
    bool image;             // a disk image rather than a tape
    // The signs the format starts with: a file that shows them is of this format, sound or
    // damaged; a damaged image is not taken for another kind.
    bool (*shows_signs)(std::span<const std::uint8_t> file);
    // A whole, usable file of the format, its size included: strict enough that no real file of
    // another kind passes.
    bool (*is_whole)(std::span<const std::uint8_t> file);
    // How sure the format is that a file is its own, 0 for not at all: a signature gives the
    // most, a size and an extension (`path`, as given; TR-DOS and MGT images have no signature)
    // less. The file is taken as the format of the highest score.
    int (*recognise)(std::span<const std::uint8_t> file, std::string_view path);
    // The operations: a disk image format's factories, or a tape format's codec.
    const DiskFormat* disk = nullptr;
    const TapeCodec* codec = nullptr;
    // The endings of a file name that ask for the format (".tzx"), in lower case; a name is
    // matched in any case.
    std::span<const std::string_view> extensions = {};
    // reelinfo's listing and checks of a file of the format, sound or damaged.
    Description (*describe)(ByteBuffer bytes, const DescribeContext& context) = nullptr;
    // An image format's own rule for a file that no signature names: why it looks like an image
    // of the format whose signature is damaged, or empty.
    std::string (*resembles)(std::span<const std::uint8_t> file) = nullptr;
};

// The score of a format's signature: a file that scores less shows none.
inline constexpr int kSignatureScore = 100;

// Every row, in probe order (the TAP tape, which has no signature but its block lengths, last).
std::span<const Format> all_formats();
const Format& format(FormatId id);
// The row of a name as --format gives it; nothing for a name no row has.
const Format* format_named(std::string_view name);
// The row whose recogniser scores the file highest; nothing when none scores it.
const Format* recognise(std::span<const std::uint8_t> file, std::string_view path = {});

// The row a file that no signature names is read as: the TAP tape, whose blocks are its only
// sign, and whose describer says why a file is no tape.
const Format& unsigned_format();

// Why a file that no signature names looks like an image whose signature is damaged, as the
// first image row that sees it so says; empty when none does.
std::string resembled_image(std::span<const std::uint8_t> file);

// The first format whose signs the file shows; nothing for a file of no known format.
const Format* format_of(std::span<const std::uint8_t> file);

// The tape format an existing tape file is written in: the row with a codec that scores it
// highest. A file that none scores (a TAP tape whose blocks hold nothing, say) is TAP, the
// tape with no signature, which the walk reads as far as its blocks go.
const Format& tape_format_of(std::span<const std::uint8_t> file);
// The tape formats as a message names those a program takes: "TAP, TZX or PZX" (the tape with
// no signature first, the others in probe order).
std::string tape_titles();
// The row with a codec whose extension ends `path`; nothing when none does.
const Format* tape_format_named_by(std::string_view path);
// The same among the disk image rows (".mbd", ".d80").
const Format* image_format_named_by(std::string_view path);
// The format an extractor appends in: an existing tape's own; a missing or empty one's by the
// extension of its name, TAP when that names no tape format.
const Format& output_tape_format(std::span<const std::uint8_t> existing, std::string_view path);

// The disk image a file is, whole and usable, when it is one: what a converter refuses to take
// as a tape and an extractor refuses to append to.
const Format* whole_image_of(std::span<const std::uint8_t> file);

} // namespace reel::formats
