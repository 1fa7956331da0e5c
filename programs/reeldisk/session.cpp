// What the subcommands share: how an image is opened, changed and written back, and how its
// files are found and named.

#include "programs/reeldisk/session.hpp"

#include "common/exit_codes.hpp"
#include "common/names.hpp"
#include "common/text.hpp"
#include "programs/reeldisk/file_names.hpp"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace reel::reeldisk {

// "NAME: WHY" and the pointer to --help, exit code 1.
Failure usage_failure(const Run& run, std::string_view why) {
    std::ostringstream text;
    report_usage_error(text, run.program, why);
    return {kExitUsage, text.str(), {}};
}

// "NAME: PATH: TEXT"
Failure refusal(int code, const std::string& path, const std::string& text) {
    return {code, "", {path + ": " + text}};
}

// --- What reeldisk knows of the disk formats before it has an image ---

std::vector<const formats::Format*> disk_formats() {
    std::vector<const formats::Format*> rows;
    for (const formats::Format& row : formats::all_formats()) {
        if (row.disk != nullptr) {
            rows.push_back(&row);
        }
    }
    return rows;
}

namespace {

// "an MB-02", with the article the row's kind takes.
std::string with_article(const formats::Format& row, std::string_view title) {
    return std::string(row.kind.substr(0, row.kind.find(' '))) + " " + std::string(title);
}

template <typename Value> Value most(Value (*of)(const formats::DiskFormat&)) {
    Value found{};
    for (const formats::Format* row : disk_formats()) {
        found = std::max(found, of(*row->disk));
    }
    return found;
}

} // namespace

std::size_t image_read_limit() {
    // One byte more than the largest image, so that a longer file shows.
    return most<std::size_t>([](const formats::DiskFormat& f) { return f.largest_image(); }) + 1;
}
std::uint64_t longest_file() {
    return most<std::uint64_t>(
        [](const formats::DiskFormat& f) { return f.capabilities().largest_file; });
}
std::size_t longest_name() {
    return most<std::size_t>(
        [](const formats::DiskFormat& f) { return std::size_t{f.capabilities().names.length}; });
}
std::size_t longest_label() {
    return most<std::size_t>(
        [](const formats::DiskFormat& f) { return std::size_t{f.capabilities().labels.length}; });
}

// "an MB-02 image"
std::string image_words(const formats::Format& row) {
    return with_article(row, row.title) + " image";
}

// "not an MB-02 or D80 image"
std::string no_image_words() {
    const auto rows = disk_formats();
    std::string titles;
    for (const formats::Format* row : rows) {
        titles += (titles.empty() ? "" : " or ") + std::string(row->title);
    }
    return "not " + with_article(*rows.front(), titles) + " image";
}

std::string too_long_file(std::uint64_t largest) {
    return strprintf("longer than the %llu bytes a file of the disk can hold",
                     static_cast<unsigned long long>(largest));
}

std::string no_name_words(std::string_view given, std::size_t length) {
    return std::string(given) + strprintf(" is no name of 1 to %zu characters", length);
}

// A number typed in decimal, or in hex after 0x.
std::optional<unsigned> parse_value(std::string_view text, unsigned max) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::uint8_t> default_name(const std::string& host, std::size_t length) {
    const std::size_t slash = host.find_last_of('/');
    std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
    base = base.substr(0, std::min<std::size_t>(base.find('.'), length));
    return std::vector<std::uint8_t>(base.begin(), base.end());
}

formats::FileName name_after_path(std::string_view path, const formats::NameForm& form) {
    return formats::FileName::padded(default_name(std::string(path), form.length), form);
}

// --- The image ---

// Reads and opens the image; why it cannot be used, when it cannot. With `for_change`, an image
// the format's checker finds anything wrong with is refused as well, saying what.
Refusal open_image(const Run& run, const std::string& path, Disk& disk, bool for_change) {
    // Only a read may come from standard input: a change replaces a file.
    FileRead file = for_change ? run.fs.read(path, image_read_limit())
                               : read_input(run.fs, run.io.in, path, image_read_limit());
    if (file.status != ReadStatus::ok) {
        return file_failure(kExitCannotOpen, "", path, failure_reason(file.error, file.reason));
    }
    return open_image_bytes(path, std::move(file.bytes), disk, for_change);
}

Refusal open_image_bytes(const std::string& path, ByteBuffer bytes, Disk& disk, bool for_change) {
    disk.format = formats::format_of(bytes);
    if (disk.format == nullptr || disk.format->disk == nullptr) {
        return refusal(kExitNotImage, path, no_image_words());
    }
    const formats::DiskFormat& format = *disk.format->disk;
    std::vector<std::string> found;
    if (for_change) {
        // Any file, directory or label may change: every damage is in the way.
        found = format.damage(bytes, bytes.size(), {std::nullopt, true});
    }
    formats::Opened opened = format.open(std::move(bytes));
    switch (opened.verdict) {
    case formats::Opening::usable:
        disk.image = std::move(opened.image);
        break;
    case formats::Opening::not_image:
        return refusal(kExitNotImage, path, no_image_words());
    case formats::Opening::unsupported:
        return refusal(kExitUnsupported, path,
                       image_words(*disk.format) + " of a geometry reeldisk cannot read");
    case formats::Opening::damaged:
        if (!for_change) {
            return refusal(kExitNotImage, path,
                           "damaged " + std::string(disk.format->title) +
                               " image; reelinfo says what is wrong");
        }
        if (found.empty()) {
            // What readers ask beyond the checker: exactly the sectors the geometry gives.
            found.push_back("the image does not hold exactly the sectors its geometry gives");
        }
        break;
    }
    if (!for_change) {
        return std::nullopt;
    }
    if (found.empty() && !disk.can().writable) {
        return refusal(kExitUnsupported, path,
                       "reeldisk changes only " + std::string(disk.can().writable_only));
    }
    if (!found.empty()) {
        Failure damaged =
            refusal(kExitNotImage, path,
                    "damaged " + std::string(disk.format->title) + " image, left as it is:");
        for (const std::string& problem : found) {
            damaged.details.push_back(path + ": " + problem);
        }
        return damaged;
    }
    return std::nullopt;
}

Refusal change_image(const Run& run, const std::string& path, const Change& change,
                     const formats::Format* create_as) {
    if (const int refused = refuse_target(run.fs, path, false); refused != 0) {
        return file_failure(kExitCannotWrite, "", path, refusal_reason(refused));
    }
    const LockResult held = hold_for_change(run.fs, path, run.io.err, run.program);
    if (held.error != 0) {
        return file_failure(kExitCannotWrite, "", path, failure_reason(held.error, {}));
    }
    Disk disk;
    if (create_as != nullptr && run.fs.kind(path) == FileKind::missing) {
        // Named after its file, as new names one, of the format's usual geometry.
        formats::NewImage asked;
        asked.label = name_after_path(path, create_as->disk->capabilities().labels);
        asked.seed = run.seed;
        disk.format = create_as;
        disk.image = create_as->disk->create(asked);
    } else if (auto refused = open_image(run, path, disk, true)) {
        return refused;
    }
    std::vector<std::string> done;
    if (auto refused = change(disk, done)) {
        return refused;
    }
    return write_image(run, path, *disk.image, done);
}

Refusal write_image(const Run& run, const std::string& path, formats::DiskImage& image,
                    const std::vector<std::string>& done) {
    const std::span<const std::uint8_t> bytes = image.finish();
    const std::vector<std::string> found = image.damage({std::nullopt, true});
    if (!found.empty()) {
        Failure unsound = refusal(
            kExitInternal, path,
            "internal error: the changed image would not be sound, so it was not written; this "
            "is a bug in reeldisk, please report it with the image:");
        for (const std::string& problem : found) {
            unsound.details.push_back(path + ": " + problem);
        }
        return unsound;
    }
    const ReplaceResult written = replace_file(run.fs, path, bytes);
    if (written.status != ReplaceStatus::ok) {
        return file_failure(kExitCannotWrite, "", path,
                            failure_reason(written.error, written.reason));
    }
    if (!run.quiet) {
        for (const std::string& line : done) {
            run.progress() << line << "\n";
        }
    }
    return std::nullopt;
}

std::string listing_line(const std::string& form, const Disk& disk, const formats::Entry& file) {
    return form + "\t" + disk.image->type_text(file) + "\t" + std::to_string(file.length) + "\t" +
           disk.image->parameters_text(file);
}

std::optional<int> directory_of(std::optional<std::uint8_t> directory) {
    return directory ? std::optional<int>(*directory) : std::nullopt;
}

// The one file `text` names, or why there is none.
std::variant<formats::Entry, Failure> find_file(const Run& run, const std::string& image,
                                                const Disk& disk, const std::string& text) {
    const auto parsed = reeldisk::parse_file_spec(text, disk.can(), image_words(*disk.format));
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        return usage_failure(run, reeldisk::quoted(text) + ": " + *why);
    }
    const auto& spec = std::get<reeldisk::FileSpec>(parsed);
    const std::vector<formats::Entry> found =
        reeldisk::matching_files(disk.image->entries(directory_of(spec.directory)), spec);
    if (found.empty()) {
        return refusal(kExitUsage, image, "no file '" + text + "'");
    }
    if (found.size() > 1) {
        // The numbers follow as lines of their own, under the refusal.
        std::string lines = run.program + ": " + image + ": '" + text + "' names " +
                            std::to_string(found.size()) + " files; name one by its number:\n";
        for (const formats::Entry& file : found) {
            lines += "  " + listing_line(reeldisk::number_form(file), disk, file) + "\n";
        }
        return Failure{kExitUsage, lines, {}};
    }
    return found.front();
}

// An entry of a kind the suite cannot interpret is listed but kept as it is: exit code 3.
Refusal refuse_unknown(const std::string& image, const std::string& text,
                       const formats::Entry& file, std::string_view verb) {
    if (file.readable) {
        return std::nullopt;
    }
    return refusal(kExitNotImage, image,
                   reeldisk::quoted(text) + " is an entry of a kind reeldisk cannot " +
                       std::string(verb));
}

// The files of the same directory (or of a disk without directories) called `name`, but for the
// one at `except_offset`.
std::vector<formats::Entry> same_name(const Disk& disk, int directory,
                                      const std::vector<std::uint8_t>& name,
                                      std::size_t except_offset) {
    std::vector<formats::Entry> files =
        disk.image->entries(directory < 0 ? std::nullopt : std::optional(directory));
    std::erase_if(files, [&](const formats::Entry& file) {
        return file.offset == except_offset || reeldisk::trimmed_name(file.name) != name;
    });
    return files;
}

bool directory_exists(const Disk& disk, int number) {
    const auto all = disk.image->directories();
    return std::any_of(all.begin(), all.end(),
                       [&](const formats::Directory& d) { return d.number == number; });
}

std::string directory_line(const Disk& disk, const formats::Directory& directory) {
    const std::size_t files = disk.image->entries(directory.number).size();
    return strprintf("%d/\tDirectory\t%zu\t", directory.number, files) +
           reeldisk::name_text(reeldisk::trimmed_name(directory.name));
}

// "a D80 image has no directories"
Failure no_directories(const Run& run, const Disk& disk) {
    return usage_failure(run, image_words(*disk.format) + " has no directories");
}

Failure no_directory_number(const Run& run, std::string_view text) {
    return usage_failure(run, reeldisk::quoted(text) + " is no directory number (0 to 255)");
}

} // namespace reel::reeldisk
