// reeldisk cp: files between any two containers the registry knows, tapes included. Every file
// travels as a tape file (header, flag, bytes): from a tape as the converters walk it, from an
// image as the extractors read it, so that cp stores and warns exactly as they do.

#include "common/exit_codes.hpp"
#include "common/text.hpp"
#include "convert/tape_output.hpp"
#include "convert/tape_to_disk.hpp"
#include "programs/reeldisk/file_names.hpp"
#include "programs/reeldisk/session.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <set>
#include <streambuf>

namespace reel::reeldisk {

using convert::Report;

namespace {

// A container as typed: a path, and the place inside an image after its ':'.
struct Place {
    std::string path;
    std::optional<std::string> inside;
};

// What a copy has to say once it is over: files skipped (--keep-going) or not kept as they
// were.
struct Tally {
    std::size_t skipped = 0;
    std::size_t not_kept = 0;
};

// A stream that takes everything and keeps nothing: the converters' block-by-block progress,
// which cp replaces by the lines of what it stored.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// ".tap or .tzx for a tape, .mbd or .d80 for an image"
std::string container_extensions() {
    std::string tapes;
    std::string images;
    for (const formats::Format& row : formats::all_formats()) {
        std::string& list = row.disk != nullptr ? images : tapes;
        for (const std::string_view extension : row.extensions) {
            list += (list.empty() ? "" : " or ") + std::string(extension);
        }
    }
    return tapes + " for a tape, " + images + " for an image";
}

// "old.d80:*" is the image old.d80 and the place "*". The image is the first prefix before a
// ':' that is a file there, or for a destination one named as an image; a path with no such
// prefix (a drive letter's "C:" included) is a container as a whole.
Place split_place(FileSystem& fs, const std::string& text, bool destination) {
    for (std::size_t colon = text.find(':'); colon != std::string::npos;
         colon = text.find(':', colon + 1)) {
        const std::string path = text.substr(0, colon);
        if (path.empty() ||
            (path.size() == 1 && std::isalpha(static_cast<unsigned char>(path[0])) &&
             fs.kind(path) == FileKind::missing)) {
            continue;
        }
        if (fs.kind(path) == FileKind::regular ||
            (destination && (formats::image_format_named_by(path) != nullptr ||
                             formats::tape_format_named_by(path) != nullptr))) {
            return {path, text.substr(colon + 1)};
        }
    }
    return {text, std::nullopt};
}

// The place inside an image: a directory (where the image has them), and a name or pattern.
struct Inside {
    std::optional<std::uint8_t> directory;
    std::string name; // empty: every file
};

std::variant<Inside, Failure> parse_inside(const Run& run, const Disk& disk, const Place& place) {
    Inside inside;
    if (!place.inside || place.inside->empty()) {
        return inside;
    }
    std::string_view text = *place.inside;
    const std::size_t slash = text.find('/');
    if (disk.can().directories) {
        if (slash == std::string_view::npos) {
            return usage_failure(run, quoted(place.path + ":" + *place.inside) + ": a file of " +
                                          image_words(*disk.format) +
                                          " is DIR/NAME, a directory DIR/");
        }
        inside.directory = parse_directory(text.substr(0, slash));
        if (!inside.directory) {
            return no_directory_number(run, text.substr(0, slash));
        }
        text.remove_prefix(slash + 1);
    } else if (slash != std::string_view::npos) {
        return no_directories(run, disk);
    }
    inside.name = std::string(text);
    return inside;
}

// --- Sources ---

struct Source {
    std::string text; // as typed
    Place place;
    std::optional<ByteBuffer> bytes;        // read already (a put's host file)
    Disk disk;                              // an image's
    NamedFiles named;                       // of an image: the files to copy, as ls names them
    ByteBuffer tape;                        // a tape's, as TAP blocks
    std::vector<formats::TapePlace> places; // of a TZX tape: its blocks
    bool is_image() const { return disk.image != nullptr; }
};

// Reads a source: an image with the files its place names, or a tape made ready as the
// converters take it.
std::optional<Failure> read_source(const Run& run, const Report& report, Source& source) {
    const std::string& path = source.place.path;
    FileRead read;
    if (source.bytes) {
        read.bytes = std::move(*source.bytes);
    } else {
        read =
            read_input(run.fs, run.io.in, path, std::max(image_read_limit(), tape::kMaxTapeFile));
        if (read.status != ReadStatus::ok) {
            return file_failure(kExitCannotOpen, "", path, failure_reason(read.error, read.reason));
        }
    }
    const formats::Format* format = formats::format_of(read.bytes);
    if (format != nullptr && format->disk != nullptr) {
        if (auto refused = open_image_bytes(path, std::move(read.bytes), source.disk, false)) {
            return refused;
        }
        auto found =
            files_named(run, source.disk, path, source.place.inside.value_or(std::string()));
        if (auto* refused = std::get_if<Failure>(&found)) {
            return std::move(*refused);
        }
        source.named = std::move(std::get<NamedFiles>(found));
        return std::nullopt;
    }
    if (source.place.inside) {
        return usage_failure(run, quoted(source.text) + ": a tape has no places inside; it is "
                                                        "copied whole");
    }
    source.tape = std::move(read.bytes);
    return convert::tape_for_walk(source.tape, path, report, source.places);
}

// --- Destinations ---

// The entries of one directory, or of a disk without directories (-1).
std::optional<int> only(int directory) {
    return directory < 0 ? std::nullopt : std::optional(directory);
}

void warn(const Run& run, const std::string& what, const std::string& text) {
    run.io.err << run.program << ": warning: " << what << ": " << text << "\n";
}

// A file of an image as a tape file, or why it is not copied: nothing when it is to be passed
// over (an entry that stands for no file), a Failure when it stops the copy.
using Taken = std::variant<std::monostate, formats::ReadResult, Failure>;

// The file `index` of the source's named files; `what` names it as "IMAGE:FILE".
Taken take_file(const Run& run, const Source& source, std::size_t index, const std::string& what,
                bool in_place, Tally& tally) {
    formats::ReadResult read = source.disk.image->read(
        source.named.files[index], {.tape_files_only = true, .in_place = in_place});
    switch (read.status) {
    case formats::ReadStatus::ok:
        return read;
    case formats::ReadStatus::no_file:
        return std::monostate{};
    case formats::ReadStatus::not_a_file:
        // No tape file holds it: it stays on its disk, and reeldisk get takes its bytes out.
        warn(run, what, "not copied: " + read.why + "; reeldisk get takes out its bytes");
        ++tally.not_kept;
        return std::monostate{};
    case formats::ReadStatus::broken:
        break;
    }
    if (run.option(kKeepGoingOption) == nullptr) {
        return refusal(kExitStopped, what,
                       "Disk error: " + read.why +
                           "; nothing was copied (--keep-going copies the "
                           "other files)");
    }
    warn(run, what, "skipped: " + read.why);
    ++tally.skipped;
    return std::monostate{};
}

// The name of a file without a header on the destination: the source's, cut to the
// destination's length with a word when it is.
formats::FileName destination_name(const Run& run, const std::string& what,
                                   const formats::Capabilities& can,
                                   std::vector<std::uint8_t> name) {
    if (name.size() > can.names.length) {
        name.resize(can.names.length);
        warn(run, what, "its name is cut to '" + name_text(name) + "'");
    }
    return formats::FileName::padded(name, can.names);
}

// What the disk gives back of a file otherwise than it came: each said, and counted once.
void warn_of_changes(const Run& run, const std::string& what, const Disk& disk,
                     const formats::SpectrumFile& file, const formats::StoredAs& as, Tally& tally) {
    std::vector<std::string> changes;
    const std::string disk_words = image_words(*disk.format);
    if (file.header && as.back.header) {
        if (file.header->type != as.back.header->type) {
            changes.push_back(strprintf("%s gives back its header's type %u as %u",
                                        disk_words.c_str(), unsigned{file.header->type},
                                        unsigned{as.back.header->type}));
        }
        if (file.header->name != as.back.header->name) {
            changes.push_back(
                disk_words + " gives back its header's name as '" +
                name_text({as.back.header->name.begin(), as.back.header->name.end()}) + "'");
        }
    }
    if (file.flag && as.back.flag && *file.flag != *as.back.flag) {
        changes.push_back(strprintf("%s gives back its data block's flag 0x%02X as 0x%02X",
                                    disk_words.c_str(), unsigned{*file.flag},
                                    unsigned{*as.back.flag}));
    }
    for (const std::string& change : changes) {
        warn(run, what, change);
    }
    tally.not_kept += !changes.empty();
}

// The words reeldisk stops with when the disk takes no more.
convert::StoreStop full_words(formats::AddResult result) {
    return {result == formats::AddResult::directory_full ? "Directory full!!!" : "Disk full!!!",
            result == formats::AddResult::directory_full ? "the directory is full"
                                                         : "the disk is full"};
}

Failure full_failure(const std::string& image, formats::AddResult result) {
    return refusal(kExitStopped, image,
                   std::string(full_words(result).message) + " Nothing was copied.");
}

// Where the files go in an image: a directory, made as reelkit makes one when missing.
struct Into {
    const Run& run;
    Disk& disk;
    const std::string& image;
    Tally& tally;
    std::optional<std::uint8_t> directory; // the destination's own
    std::vector<std::uint8_t> name;        // a single file's new name
    bool dir_per_source = false;
};

// The directory `number`, made when missing and named after `path` (the converters' rule).
std::optional<Failure> ensure_directory(Into& into, int number, const formats::FileName& name) {
    if (!into.disk.can().directories || directory_exists(into.disk, number)) {
        return std::nullopt;
    }
    if (!into.disk.image->make_directory(number, name)) {
        return refusal(kExitStopped, into.image, "Disk full!!! Nothing was copied.");
    }
    return std::nullopt;
}

// The directory a source's files go to, or -1 where the image has none; a source image's
// files keep their own directories (kept_directories) where none is named.
std::variant<int, Failure> directory_for(Into& into, const Source& source, bool& kept_directories) {
    kept_directories = false;
    if (!into.disk.can().directories) {
        return -1;
    }
    if (into.dir_per_source) {
        const auto all = into.disk.image->directories();
        int number = 0;
        while (std::any_of(all.begin(), all.end(),
                           [&](const formats::Directory& d) { return d.number == number; })) {
            ++number;
        }
        if (number > 255) {
            return refusal(kExitStopped, into.image, "Root full!!! Nothing was copied.");
        }
        if (auto refused = ensure_directory(
                into, number, name_after_path(source.place.path, into.disk.can().labels))) {
            return std::move(*refused);
        }
        return number;
    }
    if (into.directory) {
        if (auto refused =
                ensure_directory(into, *into.directory,
                                 name_after_path(source.place.path, into.disk.can().labels))) {
            return std::move(*refused);
        }
        return int{*into.directory};
    }
    if (source.is_image() && source.disk.can().directories) {
        kept_directories = true;
        return -1;
    }
    return usage_failure(into.run, quoted(into.image) + " has directories: name one as " +
                                       into.image + ":N/, or give --dir-per-tape");
}

std::optional<Failure> tape_into_image(Into& into, const Source& source, int directory,
                                       const Report& report) {
    std::vector<formats::FileKey> keys;
    for (const formats::Entry& entry : into.disk.image->entries(only(directory))) {
        keys.push_back({entry.type, {entry.name.bytes.begin(), entry.name.bytes.end()}});
    }
    const convert::TapeWarnings warnings = convert::tape_warnings(
        source.tape, source.place.path, *into.disk.format, keys, source.places);
    convert::TapeFileStore store(*into.disk.image, *into.disk.format->disk, directory, full_words);
    if (auto stop = convert::walk_tape(source.tape, store, report, warnings)) {
        Failure failed = refusal(kExitStopped, into.image, stop->message + " Nothing was copied.");
        for (const std::string& detail : stop->details) {
            failed.details.push_back(into.image + ": " + detail);
        }
        return failed;
    }
    return std::nullopt;
}

std::optional<Failure> image_into_image(Into& into, const Source& source, int directory,
                                        bool kept_directories) {
    const formats::DiskFormat& format = *into.disk.format->disk;
    std::size_t headerless = 0;
    const std::vector<formats::Directory> directories = source.disk.image->directories();
    for (std::size_t i = 0; i < source.named.files.size(); ++i) {
        const formats::Entry& entry = source.named.files[i];
        const std::string what = source.place.path + ":" + source.named.forms[i];
        Taken taken = take_file(into.run, source, i, what, false, into.tally);
        if (auto* stop = std::get_if<Failure>(&taken)) {
            return std::move(*stop);
        }
        auto* read = std::get_if<formats::ReadResult>(&taken);
        if (read == nullptr) {
            continue;
        }
        formats::NewEntry added;
        added.directory = directory;
        if (kept_directories) {
            // Made with the source directory's name when the destination lacks it.
            added.directory = entry.directory;
            const auto own = std::find_if(
                directories.begin(), directories.end(),
                [&](const formats::Directory& d) { return d.number == entry.directory; });
            const formats::FileName name = formats::FileName::padded(
                own == directories.end() ? std::vector<std::uint8_t>() : own->name.trimmed(),
                into.disk.can().labels);
            if (auto refused = ensure_directory(into, entry.directory, name)) {
                return refused;
            }
        }
        formats::SpectrumFile& file = read->file;
        std::vector<std::uint8_t> name = trimmed_name(entry.name);
        if (!into.name.empty()) {
            name = into.name;
            if (file.header) {
                std::fill(file.header->name.begin(), file.header->name.end(), ' ');
                std::copy_n(name.begin(), std::min(name.size(), file.header->name.size()),
                            file.header->name.begin());
            }
        }
        const formats::StoredAs as = format.stored_as(file, headerless);
        headerless += !file.header;
        added.name =
            file.header ? as.name : destination_name(into.run, what, into.disk.can(), name);
        warn_of_changes(into.run, what, into.disk, file, as, into.tally);
        added.file = std::move(file);
        switch (const formats::AddResult result = into.disk.image->add(added)) {
        case formats::AddResult::ok:
            break;
        case formats::AddResult::too_long:
            warn(into.run, what, "not copied: " + too_long_file(into.disk.can().largest_file));
            ++into.tally.not_kept;
            break;
        default:
            return full_failure(into.image, result);
        }
    }
    return std::nullopt;
}

// --- Into a tape ---

// Both give whether every write went through: after one that failed, the tape is dropped.
bool tape_into_tape(const Run& run, convert::TapeOutput& output, const Source& source,
                    Tally& tally) {
    // A cut last block would end the new tape there for every reader: it goes on completed with
    // zeros, as the converters store it, and said so.
    std::span<const std::uint8_t> tap = source.tape;
    std::size_t whole = 0;
    while (whole + 2 <= tap.size() &&
           whole + 2 + (tap[whole] | tap[whole + 1] << 8) <= tap.size()) {
        whole += 2 + (tap[whole] | tap[whole + 1] << 8);
    }
    ByteBuffer completed;
    if (whole < tap.size()) {
        completed.assign(tap.begin(), tap.end());
        if (tap.size() - whole < 2) {
            completed.resize(whole);
            warn(run, source.place.path, "a stray byte after the last block is not copied");
        } else {
            const std::size_t length = tap[whole] | tap[whole + 1] << 8;
            warn(run, source.place.path,
                 strprintf("its last block is cut short: %zu of its %zu bytes are missing, "
                           "completed with zeros",
                           whole + 2 + length - tap.size(), length));
            completed.resize(whole + 2 + length);
        }
        ++tally.not_kept;
        tap = completed;
    }
    return convert::write_tape_blocks(output, tap);
}

std::variant<bool, Failure> image_into_tape(const Run& run, convert::TapeOutput& output,
                                            const Source& source, Tally& tally) {
    for (std::size_t i = 0; i < source.named.files.size(); ++i) {
        const std::string what = source.place.path + ":" + source.named.forms[i];
        Taken taken = take_file(run, source, i, what, true, tally);
        if (auto* stop = std::get_if<Failure>(&taken)) {
            return std::move(*stop);
        }
        const auto* read = std::get_if<formats::ReadResult>(&taken);
        if (read == nullptr) {
            continue;
        }
        const std::optional<tape::FileFrame> frame =
            tape::frame_tape_file(read->file.header, read->file.flag, read->pieces);
        if (!frame) {
            warn(run, what, "not copied: it does not fit one tape block");
            ++tally.not_kept;
            continue;
        }
        if (!convert::write_tape_file(output, *frame, read->pieces)) {
            return false;
        }
    }
    return true;
}

// The end of a copy that did its work: exit 5 when files were skipped, and with --strict the
// exit code of a copy that is not exact when anything was not kept as it was.
Refusal copy_verdict(const Run& run, const std::string& destination, const Tally& tally) {
    if (tally.skipped > 0) {
        return refusal(kExitStopped, destination,
                       strprintf("%zu broken %s skipped; every other file was copied",
                                 tally.skipped, tally.skipped == 1 ? "file" : "files"));
    }
    if (tally.not_kept > 0 && run.option(kStrictOption) != nullptr) {
        return refusal(kExitNotKept, destination,
                       strprintf("--strict: %zu %s not kept as %s", tally.not_kept,
                                 tally.not_kept == 1 ? "file was" : "files were",
                                 tally.not_kept == 1 ? "it was" : "they were"));
    }
    return std::nullopt;
}

// `usual`: the directory the files go to where the image has directories and the destination
// names none (put's directory 0).
Refusal copy_into_image(const Run& run, std::vector<Source>& sources, const Place& destination,
                        const formats::Format* create_as, const Report& report,
                        std::optional<std::uint8_t> usual = std::nullopt) {
    Tally tally;
    Refusal refused = change_image(
        run, destination.path,
        [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
            auto parsed = parse_inside(run, disk, destination);
            if (auto* wrong = std::get_if<Failure>(&parsed)) {
                return std::move(*wrong);
            }
            const Inside& inside = std::get<Inside>(parsed);
            Into into{run, disk, destination.path, tally, inside.directory, {}, false};
            if (disk.can().directories && !into.directory) {
                into.directory = usual;
            }
            into.dir_per_source = run.option(kDirPerTapeOption) != nullptr;
            if (into.dir_per_source && (!disk.can().directories || inside.directory)) {
                return usage_failure(run, "--dir-per-tape puts each source into a directory of "
                                          "its own: name an image with directories, without one");
            }
            for (Source& source : sources) {
                if (auto failed = read_source(run, report, source)) {
                    return failed;
                }
            }
            if (!inside.name.empty()) {
                const auto name = parse_name(inside.name, disk.can().names.length);
                const bool one = sources.size() == 1 && sources.front().is_image() &&
                                 sources.front().named.files.size() == 1;
                if (!one || !name || name->empty()) {
                    return usage_failure(run, quoted(inside.name) +
                                                  ": a new name is for one file of an image "
                                                  "copied alone, of at most " +
                                                  std::to_string(disk.can().names.length) +
                                                  " characters");
                }
                into.name = *name;
            }
            std::set<std::size_t> before;
            for (const formats::Entry& entry : disk.image->entries()) {
                before.insert(entry.offset);
            }
            for (Source& source : sources) {
                bool kept_directories = false;
                auto directory = directory_for(into, source, kept_directories);
                if (auto* failed = std::get_if<Failure>(&directory)) {
                    return std::move(*failed);
                }
                auto failed =
                    source.is_image()
                        ? image_into_image(into, source, std::get<int>(directory), kept_directories)
                        : tape_into_image(into, source, std::get<int>(directory), report);
                if (failed) {
                    return failed;
                }
            }
            // What the image holds now that it did not: ls's lines of the new files.
            std::vector<formats::Entry> all = disk.image->entries();
            const std::vector<std::string> forms = file_forms(all);
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (!before.contains(all[i].offset)) {
                    const std::string prefix =
                        all[i].directory < 0 ? "" : std::to_string(all[i].directory) + "/";
                    done.push_back(listing_line(prefix + forms[i].substr(forms[i].find('/') + 1),
                                                disk, all[i]));
                }
            }
            return std::nullopt;
        },
        create_as);
    // What the walks over tapes said was not kept, counted where they said it.
    tally.not_kept += report.not_kept;
    return refused ? refused : copy_verdict(run, destination.path, tally);
}

Refusal copy_into_tape(const Run& run, std::vector<Source>& sources, const Place& destination,
                       const Report& report) {
    if (destination.inside) {
        return usage_failure(run, quoted(destination.path) + " is a tape, which has no places "
                                                             "inside");
    }
    const Console console{run.io.out, run.io.err, run.io.err, run.program, run.quiet, false};
    convert::TapeOutput output;
    if (auto refused =
            convert::open_tape_for_append(run.fs, destination.path, console, run.io.out, output)) {
        return refused;
    }
    Tally tally;
    std::vector<std::string> done;
    bool written = true;
    for (Source& source : sources) {
        if (auto failed = read_source(run, report, source)) {
            return failed;
        }
        auto copied = source.is_image()
                          ? image_into_tape(run, output, source, tally)
                          : std::variant<bool, Failure>(tape_into_tape(run, output, source, tally));
        if (auto* failed = std::get_if<Failure>(&copied)) {
            return std::move(*failed);
        }
        done.push_back(source.text + " -> " + destination.path);
        if (!std::get<bool>(copied)) {
            written = false;
            break;
        }
    }
    if (auto failed = convert::finish_tape(output, {std::nullopt, written}, destination.path)) {
        return failed;
    }
    if (!run.quiet && destination.path != kStandardStream) {
        for (const std::string& line : done) {
            run.progress() << line << "\n";
        }
    }
    tally.not_kept += report.not_kept;
    return copy_verdict(run, destination.path, tally);
}

} // namespace

std::variant<NamedFiles, Failure> files_named(const Run& run, const Disk& disk,
                                              const std::string& image, const std::string& text) {
    // One file is found as every subcommand finds it, with the same words when it is not there.
    // Since every form ls prints must name its file, a name that holds '*', '?' or '[' is a
    // pattern, and one that ends in '/' a directory, only where no file is called so.
    if (!text.empty()) {
        auto found = find_file(run, image, disk, text);
        if (auto* file = std::get_if<formats::Entry>(&found)) {
            return NamedFiles{{*file}, {text}, false};
        }
        if (!has_wildcard(text) && text.back() != '/') {
            return std::move(std::get<Failure>(found));
        }
    }
    auto parsed = parse_inside(run, disk, Place{image, text});
    if (auto* refused = std::get_if<Failure>(&parsed)) {
        return std::move(*refused);
    }
    const Inside& inside = std::get<Inside>(parsed);
    if (inside.directory && !directory_exists(disk, *inside.directory)) {
        return refusal(kExitUsage, image,
                       strprintf("no directory %u", unsigned{*inside.directory}));
    }
    NamedFiles named;
    named.many = true;
    const std::vector<formats::Entry> all = disk.image->entries(directory_of(inside.directory));
    const std::vector<std::string> forms = file_forms(all);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string_view form = std::string_view(forms[i]).substr(forms[i].find('/') + 1);
        if (inside.name.empty() || matches_wildcard(inside.name, form) ||
            matches_wildcard(inside.name, name_text(trimmed_name(all[i].name)))) {
            named.files.push_back(all[i]);
            named.forms.push_back(forms[i]);
        }
    }
    // "*" is every file, of which an empty directory has none; any other wildcard that matches
    // nothing is more likely a slip, as in the shell.
    if (named.files.empty() && !inside.name.empty() && inside.name != "*") {
        return refusal(kExitUsage, image, "no file matches '" + inside.name + "'");
    }
    return named;
}

bool is_tape(std::span<const std::uint8_t> bytes, std::string_view path) {
    const formats::Format* format = formats::recognise(bytes, path);
    return format != nullptr && format->codec != nullptr &&
           format->codec->why_not_a_tape(bytes).empty();
}

Refusal import_tape(const Run& run, const std::string& host, ByteBuffer bytes,
                    const std::string& image, std::optional<std::uint8_t> directory) {
    std::vector<Source> sources(1);
    sources.front().text = host;
    sources.front().place.path = host;
    sources.front().bytes = std::move(bytes);
    const Place destination{image, directory ? std::optional(std::to_string(*directory) + "/")
                                             : std::nullopt};
    NullBuffer nothing;
    std::ostream no_progress(&nothing);
    const Report report{no_progress, run.io.err, run.io.err, run.program, run.quiet, false};
    return copy_into_image(run, sources, destination, nullptr, report, 0);
}

Refusal copy(const Run& run, const std::vector<std::string>& operands) {
    const Place destination = split_place(run.fs, operands.back(), true);
    std::vector<Source> sources;
    for (std::size_t i = 0; i + 1 < operands.size(); ++i) {
        Source source;
        source.text = operands[i];
        source.place = split_place(run.fs, operands[i], false);
        if (auto refused = refuse_writing_over_input(run.fs, destination.path, "the destination",
                                                     source.place.path, true)) {
            return refused;
        }
        sources.push_back(std::move(source));
    }
    // The converters' block-by-block progress gives way to the lines of what was copied.
    NullBuffer nothing;
    std::ostream no_progress(&nothing);
    const Report report{no_progress, run.io.err, run.io.err, run.program, run.quiet, false};
    const FileKind kind =
        destination.path == kStandardStream ? FileKind::missing : run.fs.kind(destination.path);
    if (kind == FileKind::directory) {
        return usage_failure(run, quoted(destination.path) +
                                      " is a directory; reeldisk get takes single files out");
    }
    const formats::Format* image_format = formats::image_format_named_by(destination.path);
    if (kind == FileKind::regular) {
        const FileRead head = run.fs.read(destination.path, image_read_limit());
        if (head.status == ReadStatus::ok) {
            const formats::Format* found = formats::format_of(head.bytes);
            if (found != nullptr && found->disk != nullptr) {
                image_format = found;
            }
        }
    }
    if (image_format != nullptr) {
        return copy_into_image(run, sources, destination, image_format, report);
    }
    if (kind == FileKind::missing && destination.path != kStandardStream &&
        formats::tape_format_named_by(destination.path) == nullptr) {
        return usage_failure(run, quoted(destination.path) + " names no tape or image: end it in " +
                                      container_extensions());
    }
    return copy_into_tape(run, sources, destination, report);
}

} // namespace reel::reeldisk
