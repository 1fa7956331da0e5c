// The table of formats and the probes that read it.

#include "formats/registry.hpp"

#include "d80/image.hpp"
#include "d80/report.hpp"
#include "d80/rules.hpp"
#include "mb02/image.hpp"
#include "mb02/report.hpp"
#include "mb02/rules.hpp"
#include "mb02/volume.hpp"
#include "tape/pzx.hpp"
#include "tape/pzx_codec.hpp"
#include "tape/report.hpp"
#include "tape/tap_codec.hpp"
#include "tape/tape.hpp"
#include "tape/tzx.hpp"
#include "tape/tzx_codec.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

namespace reel::formats {

namespace {

bool mb02_whole(std::span<const std::uint8_t> file) {
    return mb02::reading_verdict(file) == formats::Opening::usable;
}

// A signature is as sure as the suite gets; a TAP tape has none, only blocks that add up.
constexpr int kBlocksAddUp = 10;

// A recogniser that gives `score` to a file showing the format's signs, whatever its name.
template <bool (*signs)(std::span<const std::uint8_t>), int score>
int scored(std::span<const std::uint8_t> file, std::string_view) {
    return signs(file) ? score : 0;
}

constexpr std::string_view kTzxExtensions[] = {".tzx"};
constexpr std::string_view kPzxExtensions[] = {".pzx"};
constexpr std::string_view kTapExtensions[] = {".tap"};
constexpr std::string_view kMb02Extensions[] = {".mbd"};
constexpr std::string_view kD80Extensions[] = {".d80", ".d40"};

constexpr std::array kFormats{
    Format{FormatId::tzx, "tzx", "TZX", kTzxKind, false, tape::is_tzx, tape::tzx_is_whole,
           (scored<tape::is_tzx, kSignatureScore>), nullptr, &tape::kTzxCodec, kTzxExtensions,
           tape::describe_tzx, nullptr},
    Format{FormatId::pzx, "pzx", "PZX", kPzxKind, false, tape::is_pzx, tape::pzx_is_whole,
           (scored<tape::is_pzx, kSignatureScore>), nullptr, &tape::kPzxCodec, kPzxExtensions,
           tape::describe_pzx, nullptr},
    Format{FormatId::mb02, "mb02", "MB-02", kMb02Kind, true, mb02::is_mb02_image, mb02_whole,
           (scored<mb02::is_mb02_image, kSignatureScore>), &mb02::kDiskFormat, nullptr,
           kMb02Extensions, mb02::describe, mb02::resembles},
    Format{FormatId::d80, "d80", "D80", kD80Kind, true, d80::recognise, d80::is_whole_image,
           (scored<d80::recognise, kSignatureScore>), &d80::kDiskFormat, nullptr, kD80Extensions,
           d80::describe, d80::resembles},
    Format{FormatId::tap, "tap", "TAP", kTapKind, false, tape::looks_like_tap, tape::looks_like_tap,
           (scored<tape::looks_like_tap, kBlocksAddUp>), nullptr, &tape::kTapCodec, kTapExtensions,
           tape::describe_tap, nullptr},
};

} // namespace

std::span<const Format> all_formats() {
    return kFormats;
}

const Format& format(FormatId id) {
    return *std::ranges::find(kFormats, id, &Format::id);
}

const Format* format_named(std::string_view name) {
    const auto found = std::ranges::find(kFormats, name, &Format::name);
    return found == kFormats.end() ? nullptr : &*found;
}

namespace {

// The row of those `taken` that scores the file highest; ties go to the row probed first.
template <typename Taken>
const Format* highest_score(std::span<const std::uint8_t> file, std::string_view path,
                            Taken taken) {
    const Format* best = nullptr;
    int best_score = 0;
    for (const Format& f : kFormats) {
        if (!taken(f)) {
            continue;
        }
        if (const int score = f.recognise(file, path); score > best_score) {
            best = &f;
            best_score = score;
        }
    }
    return best;
}

} // namespace

const Format* recognise(std::span<const std::uint8_t> file, std::string_view path) {
    return highest_score(file, path, [](const Format&) { return true; });
}

const Format& unsigned_format() {
    return format(FormatId::tap);
}

std::string resembled_image(std::span<const std::uint8_t> file) {
    for (const Format& f : kFormats) {
        if (f.resembles != nullptr) {
            if (std::string why = f.resembles(file); !why.empty()) {
                return why;
            }
        }
    }
    return {};
}

const Format& tape_format_of(std::span<const std::uint8_t> file) {
    const Format* best =
        highest_score(file, {}, [](const Format& f) { return f.codec != nullptr; });
    // A TAP tape has no signature: whatever no format claims is walked as its blocks.
    return best != nullptr ? *best : format(FormatId::tap);
}

namespace {

// The first row of the kind `wanted` picks whose extension ends `path`, in any case.
template <typename Wanted> const Format* format_named_by(std::string_view path, Wanted wanted) {
    const auto ends_in = [path](std::string_view extension) {
        return path.size() >= extension.size() &&
               std::equal(extension.begin(), extension.end(), path.end() - extension.size(),
                          [](char expected, char given) {
                              return expected == std::tolower(static_cast<unsigned char>(given));
                          });
    };
    const auto found = std::ranges::find_if(kFormats, [&](const Format& f) {
        return wanted(f) && std::ranges::any_of(f.extensions, ends_in);
    });
    return found == kFormats.end() ? nullptr : &*found;
}

} // namespace

std::string tape_titles() {
    std::vector<std::string_view> titles{format(FormatId::tap).title};
    for (const Format& f : kFormats) {
        if (f.codec != nullptr && f.id != FormatId::tap) {
            titles.push_back(f.title);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        text += i == 0 ? "" : i + 1 == titles.size() ? " or " : ", ";
        text += titles[i];
    }
    return text;
}

const Format* tape_format_named_by(std::string_view path) {
    return format_named_by(path, [](const Format& f) { return f.codec != nullptr; });
}

const Format* image_format_named_by(std::string_view path) {
    return format_named_by(path, [](const Format& f) { return f.disk != nullptr; });
}

const Format& output_tape_format(std::span<const std::uint8_t> existing, std::string_view path) {
    if (!existing.empty()) {
        return tape_format_of(existing);
    }
    const Format* named = tape_format_named_by(path);
    return named != nullptr ? *named : format(FormatId::tap);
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
