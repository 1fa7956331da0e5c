// reeldisk new: a blank image of any disk format and geometry the suite writes.

#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "programs/reeldisk/file_names.hpp"
#include "programs/reeldisk/session.hpp"

#include <charconv>
#include <variant>

namespace reel::reeldisk {

namespace {

// "mb02 or d80": what --format takes.
std::string format_choices() {
    std::string names;
    for (const formats::Format* row : disk_formats()) {
        names += (names.empty() ? "" : " or ") + std::string(row->name);
    }
    return names;
}

std::variant<const formats::Format*, Failure> chosen_format(const Run& run,
                                                            const std::string& path) {
    if (const GivenOption* given = run.option(kFormatOption)) {
        const formats::Format* row = formats::format_named(given->value);
        if (row == nullptr || row->disk == nullptr) {
            return usage_failure(run, "--format " + quoted(given->value) +
                                          " is no disk image format: " + format_choices());
        }
        return row;
    }
    if (const formats::Format* row = formats::image_format_named_by(path)) {
        return row;
    }
    return usage_failure(run, quoted(path) +
                                  " names no disk image format by its ending; --format " +
                                  format_choices() + " chooses one");
}

// TRACKSxSECTORSxSIDES, each a decimal number.
std::optional<formats::DiskGeometry> parse_geometry(std::string_view text) {
    std::uint32_t values[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find('x') : text.size();
        const std::string_view digits = text.substr(0, end);
        const auto [stop, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), values[i]);
        if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size() ||
            end == std::string_view::npos) {
            return std::nullopt;
        }
        text.remove_prefix(std::min(text.size(), end + 1));
    }
    return formats::DiskGeometry{values[0], values[1], values[2]};
}

} // namespace

Refusal make_image(const Run& run, const std::vector<std::string>& operands) {
    const std::string& path = operands[0];
    auto chosen = chosen_format(run, path);
    if (auto* refused = std::get_if<Failure>(&chosen)) {
        return std::move(*refused);
    }
    const formats::Format& row = *std::get<const formats::Format*>(chosen);
    const formats::DiskFormat& format = *row.disk;
    formats::DiskGeometry geometry = format.usual_geometry();
    if (const GivenOption* given = run.option(kGeometryOption)) {
        const auto parsed = parse_geometry(given->value);
        if (!parsed) {
            return usage_failure(run, "--geometry " + quoted(given->value) +
                                          " is not TRACKSxSECTORSxSIDES");
        }
        geometry = *parsed;
    }
    if (const std::string why = format.geometry_refusal(geometry); !why.empty()) {
        return usage_failure(run, "--geometry " + quoted(run.option(kGeometryOption)->value) +
                                      ": " + why);
    }
    const formats::NameForm labels = format.capabilities().labels;
    std::vector<std::uint8_t> label = default_name(path, labels.length);
    if (const GivenOption* given = run.option(kNameOption)) {
        const auto parsed = parse_name(given->value, labels.length);
        if (!parsed) {
            return usage_failure(run, too_long_name(given->value, labels.length));
        }
        label = *parsed;
    }

    if (const int refused = refuse_target(run.fs, path, false); refused != 0) {
        return file_failure(kExitCannotWrite, "", path, refusal_reason(refused));
    }
    const LockResult held = hold_for_change(run.fs, path, run.io.err, run.program);
    if (held.error != 0) {
        return file_failure(kExitCannotWrite, "", path, failure_reason(held.error, {}));
    }
    if (run.fs.kind(path) != FileKind::missing && run.option(kForceOption) == nullptr) {
        return refusal(kExitCannotWrite, path, "File exists; -f replaces it");
    }
    formats::NewImage asked;
    asked.tracks = geometry.tracks;
    asked.sectors_per_track = geometry.sectors_per_track;
    asked.sides = geometry.sides;
    asked.label = formats::FileName::padded(label, labels);
    asked.seed = run.seed;
    const std::unique_ptr<formats::DiskImage> image = format.create(asked);
    if (image == nullptr) {
        // geometry_refusal let through a geometry create does not make.
        return refusal(kExitInternal, path, "internal error: no image was made; this is a bug");
    }
    // The geometry as reelinfo gives it; the product is known to be small.
    std::string made =
        strprintf("made %s: %s of %u x %u x %u = %u sectors", path.c_str(),
                  image_words(row).c_str(), geometry.tracks, geometry.sectors_per_track,
                  geometry.sides, geometry.tracks * geometry.sectors_per_track * geometry.sides);
    if (const auto free = image->free_bytes()) {
        made += strprintf(", %llu bytes free", static_cast<unsigned long long>(*free));
    }
    return write_image(run, path, *image, {made});
}

} // namespace reel::reeldisk
