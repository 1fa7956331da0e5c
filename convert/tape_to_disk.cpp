// The tape-to-disk run reelkit, reelvault and reelcopy share: the walk and the image around it.

#include "convert/tape_to_disk.hpp"

#include "common/exit_codes.hpp"
#include "common/names.hpp"
#include "common/program.hpp"
#include "common/text.hpp"
#include "formats/registry.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <iterator>
#include <limits>
#include <ostream>

namespace reel::convert {

namespace {

// A number as %d or %x would print it. A tape of thousands of small files prints two lines per
// file, and printf's machinery costs more than the rest of storing the file.
void append_number(std::string& line, long long value, int base = 10) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value, base).ptr;
    line.append(digits, end);
}

// "Processing >>> HEADER: length=%d bytes, flag=0x%x, name: NAME\n"
void header_line(std::string& line, const Report& report, const tape::TapeBlock& block,
                 const tape::TapeHeader& header) {
    line += "HEADER: length=";
    append_number(line, block.length);
    line += " bytes, flag=0x";
    append_number(line, block.flag, 16);
    line += ", name: ";
    line += name_for_console(header.name, report.escape_names);
    line += '\n';
}

// "Processing >>> DATABLOCK: length=%d bytes, flag=0x%x\n"
void data_line(std::string& line, const tape::TapeBlock& block) {
    line += "DATABLOCK: length=";
    append_number(line, block.payload_length());
    line += " bytes, flag=0x";
    append_number(line, block.flag, 16);
    line += '\n';
}

// Says every change of the blocks before `index` that is still unsaid.
void warn_up_to(std::size_t index, const TapeWarnings& warnings, std::size_t& said,
                const Report& report) {
    for (; said < warnings.changes.size() && warnings.changes[said].index < index; ++said) {
        const TapeChange& change = warnings.changes[said];
        report.err << report.program << ": warning: " << warnings.path << ": "
                   << change_text(change, warnings.name) << "\n";
        report.not_kept += not_kept(change.kind);
    }
}

} // namespace

std::string name_option_help(std::string_view what) {
    return "  -n, --name NAME  name the " + std::string(what) +
           " NAME when it is created (at most 10 bytes)\n";
}

void warn_of_name_from_path(const Report& report, std::string_view what, std::string_view path) {
    const std::string_view name = base_name_text(path, kNameOption.max_value_bytes);
    if (report.quiet || !name_is_path_part(name)) {
        return;
    }
    report.err << report.program << ": warning: new " << what << " named '" << name
               << "' after the path '" << path << "'; choose a name with -n NAME\n";
}

std::optional<std::string> given_name(const ParsedArguments& parsed) {
    std::optional<std::string> name;
    for (const GivenOption& option : parsed.options) {
        if (option.spec->letter == kNameOption.letter) {
            name = option.value;
        }
    }
    return name;
}

std::optional<std::string_view> other_kind(std::span<const std::uint8_t> file,
                                           std::string_view expected) {
    const formats::Format* found = formats::format_of(file);
    if (found == nullptr || found->kind == expected) {
        return std::nullopt;
    }
    return found->kind;
}

Failure refused_as_other_kind(Failure failure, const std::string& path,
                              std::optional<std::string_view> kind, std::string_view expected) {
    if (kind) {
        failure.details.push_back("'" + path + "' is " + std::string(*kind) + ", not " +
                                  std::string(expected));
    }
    return failure;
}

std::optional<Failure> refuse_tape_that_is_image(FileSystem& fs, const std::string& tape_path,
                                                 const std::string& image_path,
                                                 bool tape_is_input) {
    std::optional<Failure> refused =
        refuse_writing_over_input(fs, image_path, "the disk image", tape_path, tape_is_input);
    if (refused) {
        refused->details.back() += ", not a tape";
    }
    return refused;
}

std::optional<std::string_view> disk_image_kind(std::span<const std::uint8_t> file) {
    const formats::Format* image = formats::whole_image_of(file);
    return image == nullptr ? std::nullopt : std::optional(image->kind);
}

std::optional<Failure> take_tape_as_tap(ByteBuffer& bytes, const Report& report,
                                        std::string_view path,
                                        std::vector<formats::TapePlace>* places) {
    formats::TapeRead tape = formats::tape_format_of(bytes).codec->read(std::move(bytes));
    // A refused tape is refused alone: warnings about blocks nothing is done with would only
    // bury the reason.
    if (tape.damage) {
        return Failure{kExitNotImage, "", {std::string(path) + ": " + *tape.damage}};
    }
    for (const std::string& warning : tape.warnings) {
        report.err << report.program << ": warning: " << path << ": " << warning << "\n";
    }
    report.not_kept += tape.left_out;
    if (places) {
        *places = std::move(tape.places);
    }
    bytes = std::move(tape.tap);
    return std::nullopt;
}

TapeFileStore::TapeFileStore(formats::DiskImage& image, const formats::DiskFormat& format,
                             int directory, Words words)
    : image_(image), format_(format), words_(std::move(words)) {
    entry_.directory = directory;
}

void TapeFileStore::header(const tape::TapeHeader& header) {
    entry_.file.header = header;
}

void TapeFileStore::headerless(const tape::TapeBlock&) {
    entry_.file.header.reset();
}

std::optional<StoreStop> TapeFileStore::store(const tape::TapeBlock& block,
                                              std::span<const std::uint8_t> rest) {
    formats::SpectrumFile& file = entry_.file;
    file.flag = block.flag;
    // A header names the file's length; a body that holds another takes what it names.
    const std::size_t length = file.header ? std::size_t{file.header->data_length}
                                           : static_cast<std::size_t>(block.payload_length());
    entry_.from_tape = formats::NewEntry::FromTape{rest, length};
    entry_.name = format_.stored_as(file, headerless_).name;
    if (!file.header) {
        ++headerless_;
    }
    const formats::AddResult added = image_.add(entry_);
    if (added == formats::AddResult::ok) {
        return std::nullopt;
    }
    return words_(added);
}

namespace {

// The files a walk makes from the block after `reader`'s on: one for each data block that holds
// any bytes.
std::size_t files_after(tape::TapeReader reader) {
    std::size_t files = 0;
    tape::finish_tape_block(reader);
    while (const auto block = tape::next_tape_block(reader)) {
        files += block->kind != tape::BlockKind::header && block->kind != tape::BlockKind::broken;
        tape::finish_tape_block(reader);
    }
    return files;
}

} // namespace

std::optional<Failure> walk_tape(std::span<const std::uint8_t> tape, TapeFileStore& store,
                                 const Report& report, const TapeWarnings& warnings) {
    tape::TapeReader reader = tape::make_tape_reader(tape);
    std::size_t index = 0;
    std::size_t said = 0;
    std::size_t stored = 0;
    std::string line;
    for (; const auto block = tape::next_tape_block(reader); ++index) {
        warn_up_to(index + 1, warnings, said, report);
        line = "Processing >>> ";
        if (block->kind == tape::BlockKind::header) {
            const tape::TapeHeader header = tape::read_tape_header(reader);
            header_line(line, report, *block, header);
            report.progress << line;
            store.header(header);
            tape::finish_tape_block(reader);
            continue;
        }
        data_line(line, *block);
        report.progress << line;
        if (block->kind == tape::BlockKind::broken) {
            // Too short to hold even its flag and checksum: nothing to store.
            tape::finish_tape_block(reader);
            continue;
        }
        if (block->kind == tape::BlockKind::headerless) {
            store.headerless(*block);
        }
        tape::seek_block_payload(reader);
        if (const auto stop = store.store(*block, tape.subspan(reader.position))) {
            const std::size_t files = stored + 1 + files_after(reader);
            return Failure{kExitStopped,
                           std::string(stop->message),
                           {strprintf("%s: %zu of the tape's %zu file%s fit", stop->full.c_str(),
                                      stored, files, files == 1 ? "" : "s")}};
        }
        ++stored;
        tape::finish_tape_block(reader);
    }
    warn_up_to(std::numeric_limits<std::size_t>::max(), warnings, said, report);
    return std::nullopt;
}

ImageFile open_image_file(FileSystem& fs, const std::string& path, std::size_t image_size) {
    ImageFile file;
    switch (fs.kind(path)) {
    case FileKind::missing:
        file.source = ImageSource::missing;
        return file;
    case FileKind::regular:
        break;
    default:
        file.source = ImageSource::not_a_file;
        file.reason = refusal_reason(ENOTSUP);
        return file;
    }
    FileRead read = fs.read(path, image_size, true);
    if (read.status == ReadStatus::ok) {
        file.source = ImageSource::existing;
        file.bytes = std::move(read.bytes);
        file.length = file.bytes.size();
        // Only a file that filled the read may hold more; what it holds past the disk counts.
        if (file.length == image_size) {
            if (const FileSize size = fs.size(path); size.status == ReadStatus::ok) {
                file.length = std::max<std::uint64_t>(size.length, file.length);
            }
        }
    } else if (read.error == ENOENT) {
        // Gone between the look and the read: there is no image to keep.
        file.source = ImageSource::missing;
    } else {
        file.source = ImageSource::unreadable;
        file.reason = failure_reason(read.error, read.reason);
    }
    return file;
}

std::optional<Failure> tape_for_walk(ByteBuffer& bytes, const std::string& path,
                                     const Report& report,
                                     std::vector<formats::TapePlace>& places) {
    const auto not_a_tape = [&](const std::string& why) {
        return Failure{kExitNotImage, "", {"'" + path + "' is " + why}};
    };
    // Swapped arguments would otherwise store a disk's bytes as a tape's blocks, and then
    // replace the "image" (the tape) with a new disk.
    if (const auto kind = disk_image_kind(bytes)) {
        return not_a_tape(std::string(*kind) + ", not a tape; expected a " +
                          formats::tape_titles() + " tape");
    }
    // A text, a picture or zeros would otherwise be stored as "headerless" files; a tape cut
    // short is still taken.
    if (const std::string why = formats::tape_format_of(bytes).codec->why_not_a_tape(bytes);
        !why.empty()) {
        return not_a_tape("not a " + formats::tape_titles() + " tape: " + why);
    }
    return take_tape_as_tap(bytes, report, path, &places);
}

TapeWarnings tape_warnings(std::span<const std::uint8_t> tape, std::string_view path,
                           const formats::Format& disk, const std::vector<FileKey>& on_disk,
                           const std::vector<formats::TapePlace>& places) {
    TapeWarnings warnings{path, tape_changes(tape, disk, on_disk)};
    if (!places.empty()) {
        // A TZX's blocks are named by their own numbers and offsets, as reelinfo lists them.
        warnings.name = [&places](std::size_t index, std::size_t offset) {
            return index < places.size() ? BlockName{places[index].number, places[index].offset}
                                         : tap_block_name(index, offset);
        };
    }
    return warnings;
}

std::optional<Failure> tape_to_disk(FileSystem& fs, std::istream& in, const std::string& tape_path,
                                    const std::string& image_path, DiskForTape& disk,
                                    const Report& report) {
    const auto cannot_open = [&](const std::string& path, const std::string& reason) {
        return file_failure(kExitCannotOpen,
                            strprintf("Can't open input file '%s'!\n", path.c_str()), path, reason);
    };
    const auto cannot_create = [&](const std::string& reason) {
        return file_failure(kExitCannotWrite, disk.cannot_create_message(image_path), image_path,
                            reason);
    };
    const auto not_a_tape = [&](const std::string& why) {
        return Failure{
            kExitNotImage,
            "",
            {"'" + tape_path + "' is " + why + "; expected a " + formats::tape_titles() + " tape"}};
    };
    // Whatever the tape is, a run that read it from the image would store the image in itself.
    if (auto refused = refuse_tape_that_is_image(fs, tape_path, image_path, true)) {
        return refused;
    }
    FileRead tape = read_input(fs, in, tape_path, tape::kMaxTapeFile);
    if (tape.status != ReadStatus::ok) {
        return cannot_open(tape_path, failure_reason(tape.error, tape.reason));
    }
    if (tape.bytes.size() == tape::kMaxTapeFile) {
        return not_a_tape(tape::kMaxTapeFileText);
    }
    std::vector<formats::TapePlace> places;
    if (auto refused = tape_for_walk(tape.bytes, tape_path, report, places)) {
        return refused;
    }
    // Nothing could replace a directory, device or FIFO, nor a file the user may not write:
    // refused before the walk, so that no work is thrown away and the target stays as it is.
    if (const int refused = refuse_target(fs, image_path, false)) {
        return cannot_create(refusal_reason(refused));
    }
    // Held from before the image is read until it is replaced: runs at the same moment take
    // turns, each storing its tape in the image the one before left.
    const LockResult held = hold_for_change(fs, image_path, report.err, report.program);
    if (held.error != 0) {
        return cannot_create(failure_reason(held.error, {}));
    }
    ImageFile image = open_image_file(fs, image_path, disk.image_size());
    std::optional<ByteBuffer> existing;
    std::optional<std::string_view> found;
    switch (image.source) {
    case ImageSource::existing:
        found = other_kind(image.bytes, disk.kind());
        // The read stops at the image size: only a shorter file is known whole and measured.
        if (image.bytes.size() < disk.image_size()) {
            warn_if_image_cut(report.err, report.program, image_path, image.bytes.size(),
                              disk.whole_size(image.bytes));
        }
        existing = std::move(image.bytes);
        break;
    case ImageSource::missing:
        break;
    case ImageSource::not_a_file:
        return cannot_create(image.reason);
    case ImageSource::unreadable:
        // An image that is there but cannot be read must not be replaced by a new one.
        return cannot_open(image_path, image.reason);
    }
    if (auto refused = disk.open(std::move(existing), image.length, report)) {
        if (refused->code == kExitNotImage) {
            return refused_as_other_kind(std::move(*refused), image_path, found, disk.kind());
        }
        return refused;
    }
    const TapeWarnings warnings =
        tape_warnings(tape.bytes, tape_path, disk.format(), disk.directory_keys(), places);
    TapeFileStore files(disk.image(), *disk.format().disk, disk.directory(),
                        [&disk](formats::AddResult result) { return disk.stop(result); });
    if (auto stop = walk_tape(tape.bytes, files, report, warnings)) {
        // The image is written only whole: a run that stopped changed nothing on the disk.
        for (std::string& detail : stop->details) {
            detail = image_path + ": " + detail + "; nothing was stored, " +
                     (image.source == ImageSource::existing ? "the image is left as it was"
                                                            : "no image was made");
        }
        return stop;
    }
    if (const ReplaceResult written = replace_file(fs, image_path, disk.image().finish());
        written.status != ReplaceStatus::ok) {
        return cannot_create(failure_reason(written.error, written.reason));
    }
    if (const auto named = disk.named_after_path()) {
        warn_of_name_from_path(report, named->what, named->path);
    }
    report.progress << "Finished successfull.\n";
    return std::nullopt;
}

} // namespace reel::convert
