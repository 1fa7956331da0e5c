// reeldisk: single files in and out of MB-02 and D80 images, one subcommand a run.

#include "programs/reeldisk/reeldisk.hpp"

#include "common/exit_codes.hpp"
#include "common/options.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "formats/registry.hpp"
#include "programs/reeldisk/file_names.hpp"
#include "programs/reeldisk/session.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <variant>

namespace reel {

namespace reeldisk {
namespace {

constexpr std::string_view kBanner = "REELDISK 1.0 stable";
constexpr const char* kProgram = "reeldisk";

constexpr std::string_view kHelp =
    "Usage: reeldisk [OPTION]... COMMAND IMAGE [ARGUMENT]...\n"
    "  or:  reeldisk [OPTION]... cp SOURCE... DEST\n"
    "Works on the files inside MB-02 (.mbd) and D80 (.d80) disk images, and copies files\n"
    "between them and TAP, TZX and PZX tapes.\n"
    "\n"
    "  new   IMAGE                       make a blank image (format by --format or by\n"
    "                                    IMAGE's ending)\n"
    "  ls    IMAGE [DIR]                 list the files, one a line: FILE, type, length,\n"
    "                                    parameters, separated by tabs\n"
    "  get   IMAGE FILE [OUT|-]          a file's bytes as a host file (- standard output);\n"
    "                                    with --tap, or an OUT ending in .tap or .tzx, as a\n"
    "                                    tape with its header block\n"
    "  get   IMAGE PATTERN [DIR]         the files a wildcard names, each as a host file\n"
    "  put   IMAGE [DIR] HOSTFILE        a host file (- standard input) as a new file; a\n"
    "                                    tape's files as cp stores them\n"
    "  rm    IMAGE FILE...               delete files\n"
    "  mv    IMAGE FILE NEWNAME          rename a file; DIR/ for FILE renames a directory\n"
    "  mkdir IMAGE DIR [NAME]            make an MB-02 directory (0 to 255)\n"
    "  rmdir IMAGE DIR                   remove an empty MB-02 directory\n"
    "  label IMAGE [NAME]                show or set the disk's name\n"
    "  cp    SOURCE... DEST              copy files: a SOURCE is a tape, an image, or a place\n"
    "                                    in one (IMAGE:FILE, IMAGE:DIR/, IMAGE:PATTERN); DEST\n"
    "                                    a tape (appended to), an image (made when missing)\n"
    "                                    or IMAGE:DIR/ (made when missing)\n"
    "\n"
    "FILE is DIR/NAME or DIR/#N on an MB-02 image, NAME or #N on a D80 image, as ls prints\n"
    "it; a name is matched without its trailing spaces, and \\xNN stands for any byte. A\n"
    "PATTERN is a FILE with the shell's wildcards (*, ?, [...]) in its name. An IMAGE of\n"
    "ls or get may be - (standard input).\n"
    "\n"
    "  -n, --name NAME     put: the file's name (default: the host file's name up to its\n"
    "                      first '.', at most 10 characters); new: the disk's name (default:\n"
    "                      IMAGE's, the same way)\n"
    "      --format NAME   new: mb02 or d80, as reelinfo --json names them\n"
    "      --geometry TxSxS  new: tracks x sectors per track x sides (default: 82x11x2\n"
    "                      for MB-02, 80x9x2 for D80; D80 disks have 2 to 94 tracks of 9\n"
    "                      sectors on 1 or 2 sides, MB-02 disks 5 to 16384 sectors)\n"
    "      --code ADDR     put: a CODE file loading at ADDR (the default, at 32768)\n"
    "      --program LINE  put: a BASIC program starting at LINE (32768: no autostart)\n"
    "      --headerless FLAG  put: a headerless block of flag FLAG (0 to 255)\n"
    "      --tap           get: write a tape (TAP, or TZX for an OUT ending in .tzx)\n"
    "  -f, --force         get: replace an existing OUT; put: replace the disk's file;\n"
    "                      new: replace an existing IMAGE\n"
    "      --raw           put: store a tape as one file rather than its files\n"
    "      --dir-per-tape  cp: each SOURCE into the next free directory, named after it\n"
    "      --keep-going    cp, get: pass over a broken file, take every other, exit 5\n"
    "      --strict        cp, put: exit 8 when a file was not kept as it was (after the\n"
    "                      work)\n"
    "  -q, --quiet         print nothing but what was asked for and the errors\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 wrong command line, 2 a file cannot be read, 3 not an image or a\n"
    "damaged one, 4 an unsupported geometry, 5 disk or directory full or a broken file, 6 the\n"
    "output cannot be written, 7 an internal error (nothing written), 8 a file not kept as it\n"
    "was (--strict).\n";

constexpr std::array kOptions = {
    kHelpOption,   kVersionOption,    kQuietOption,   kForceOption,      kTapOption,
    kNameOption,   kCodeOption,       kProgramOption, kHeaderlessOption, kKeepGoingOption,
    kStrictOption, kDirPerTapeOption, kRawOption,     kFormatOption,     kGeometryOption};

constexpr std::uint16_t kDefaultCodeAddress = 32768;

// --- The subcommands ---

Refusal list(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    Disk disk;
    if (auto refused = open_image(run, image, disk, false)) {
        return refused;
    }
    const bool directories = disk.can().directories;
    std::optional<std::uint8_t> only;
    if (operands.size() > 1) {
        if (!directories) {
            return no_directories(run, disk);
        }
        only = reeldisk::parse_directory(operands[1]);
        if (!only) {
            return no_directory_number(run, operands[1]);
        }
        if (!directory_exists(disk, *only)) {
            return refusal(kExitUsage, image, strprintf("no directory %u", *only));
        }
    }
    std::ostream& out = run.io.out;
    const std::vector<formats::Entry> files = disk.image->entries(directory_of(only));
    const std::vector<std::string> forms = reeldisk::file_forms(files);
    if (!directories) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << listing_line(forms[i], disk, files[i]) << "\n";
        }
        return std::nullopt;
    }
    std::size_t next = 0;
    for (const formats::Directory& directory : disk.image->directories()) {
        if (only && *only != directory.number) {
            continue;
        }
        out << directory_line(disk, directory) << "\n";
        for (; next < files.size() && files[next].directory == directory.number; ++next) {
            out << listing_line(forms[next], disk, files[next]) << "\n";
        }
    }
    return std::nullopt;
}

// The bytes a tape of the file holds: its header block, when it has one, and its data block.
std::optional<std::vector<std::uint8_t>> tape_bytes(const formats::SpectrumFile& file,
                                                    const formats::TapeCodec& codec) {
    tape::Writer writer;
    if (file.header) {
        tape::write_header_block(writer, *file.header);
    }
    if (file.flag && !tape::write_data_block(writer, *file.flag, file.data)) {
        return std::nullopt;
    }
    ByteBuffer out;
    codec.start(out);
    codec.append(out, writer.bytes);
    return std::vector<std::uint8_t>(out);
}

bool ends_with_tape_extension(const std::string& path) {
    return formats::tape_format_named_by(path) != nullptr;
}

// The host file name a file gets when none is given: its name, with the bytes no file name may
// hold (and that would make it a path) as '_'.
std::optional<std::string> host_name(const formats::Entry& file) {
    std::string name;
    for (const std::uint8_t byte : reeldisk::trimmed_name(file.name)) {
        const bool plain = byte > 0x20 && byte < 0x7F && byte != '/' && byte != '\\';
        name += plain || byte == ' ' ? static_cast<char>(byte) : '_';
    }
    if (name.empty() || name.find_first_not_of('.') == std::string::npos) {
        return std::nullopt;
    }
    return name;
}

// A file's bytes as get writes them: its data, or a tape of it; why not, when the file cannot
// be read whole or put on a tape.
std::variant<std::vector<std::uint8_t>, Failure>
file_bytes(const Disk& disk, const std::string& image, const formats::Entry& file,
           const std::string& text, const formats::Format* tape) {
    // Only an entry that is a tape file goes onto a tape; any other gives its bytes.
    const formats::ReadResult read = disk.image->read(file, {.tape_files_only = tape != nullptr});
    if (read.status == formats::ReadStatus::broken) {
        return refusal(kExitStopped, image,
                       "'" + text + "': Disk error: " + read.why + "; reelinfo says where");
    }
    if (tape == nullptr) {
        return std::vector<std::uint8_t>(read.file.data.begin(), read.file.data.end());
    }
    const bool tape_file = read.status == formats::ReadStatus::ok;
    const auto made = tape_file ? tape_bytes(read.file, *tape->codec) : std::nullopt;
    if (!made) {
        return refusal(kExitNotImage, image,
                       "'" + text + "' cannot go onto a tape: " +
                           (tape_file          ? "it does not fit one tape block"
                            : read.why.empty() ? "it stands for no file"
                                               : read.why));
    }
    return *made;
}

Refusal write_host_file(const Run& run, const std::string& path,
                        const std::vector<std::uint8_t>& bytes) {
    if (const int refused = refuse_target(run.fs, path, true); refused != 0) {
        return file_failure(kExitCannotWrite, "", path, refusal_reason(refused));
    }
    const std::unique_ptr<OutputFile> output = open_output(run.fs, path);
    ReplaceResult result = output->status();
    if (result.status == ReplaceStatus::ok) {
        result = output->write(bytes) ? output->commit() : output->status();
    }
    if (result.status != ReplaceStatus::ok) {
        return file_failure(kExitCannotWrite, "", path,
                            failure_reason(result.error ? result.error : EIO, result.reason));
    }
    return std::nullopt;
}

Refusal get(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    const std::string& text = operands[1];
    Disk disk;
    if (auto refused = open_image(run, image, disk, false)) {
        return refused;
    }
    // One file, or those a wildcard matches, each into a host file of its own name.
    auto found = files_named(run, disk, image, text);
    if (auto* refused = std::get_if<Failure>(&found)) {
        return std::move(*refused);
    }
    const auto& [files, forms, many] = std::get<NamedFiles>(found);
    const bool named = operands.size() > 2;
    const std::string out = named ? operands[2] : std::string();
    const bool to_output = named && out == kStandardStream;
    if (many && named && (to_output || run.fs.kind(out) != FileKind::directory)) {
        return usage_failure(run, reeldisk::quoted(out) +
                                      " is no directory; the files a wildcard names go into one");
    }
    const bool as_tape = run.option(kTapOption) != nullptr ||
                         (named && !to_output && !many && ends_with_tape_extension(out));
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string path = out;
        if (!to_output && (!named || run.fs.kind(out) == FileKind::directory)) {
            const auto name = host_name(files[i]);
            if (!name) {
                return usage_failure(run, reeldisk::quoted(forms[i]) +
                                              " has no name to give a host file; get it alone "
                                              "and name the output");
            }
            path = (named ? out + "/" : std::string()) + *name + (as_tape ? ".tap" : "");
        }
        if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
            return usage_failure(run, "two files would be written as " + reeldisk::quoted(path) +
                                          "; get them one at a time");
        }
        if (auto refused =
                refuse_writing_over_input(run.fs, image, "the disk image", path, false)) {
            return refused;
        }
        if (!to_output && run.fs.kind(path) == FileKind::regular &&
            run.option(kForceOption) == nullptr) {
            return refusal(kExitCannotWrite, path, "File exists; -f replaces it");
        }
        paths.push_back(path);
    }
    // Every file is read before any is written, so that a broken one stops the run with
    // nothing written, unless --keep-going passes over it.
    std::vector<std::optional<std::vector<std::uint8_t>>> contents;
    std::size_t skipped = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const formats::Format* tape =
            as_tape ? &formats::output_tape_format({}, paths[i]) : nullptr;
        auto bytes = files[i].readable ? file_bytes(disk, image, files[i], forms[i], tape)
                                       : refuse_unknown(image, forms[i], files[i], "read").value();
        if (auto* refused = std::get_if<Failure>(&bytes)) {
            if (run.option(kKeepGoingOption) == nullptr) {
                return std::move(*refused);
            }
            for (const std::string& detail : refused->details) {
                run.io.err << run.program << ": warning: " << detail << "; skipped\n";
            }
            ++skipped;
            contents.emplace_back();
            continue;
        }
        contents.emplace_back(std::move(std::get<std::vector<std::uint8_t>>(bytes)));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!contents[i]) {
            continue;
        }
        if (to_output) {
            run.io.out.write(reinterpret_cast<const char*>(contents[i]->data()),
                             static_cast<std::streamsize>(contents[i]->size()));
            run.io.out.flush();
        } else if (auto refused = write_host_file(run, paths[i], *contents[i])) {
            return refused;
        }
    }
    if (skipped > 0) {
        return refusal(kExitStopped, image,
                       strprintf("%zu %s skipped; every other file was written", skipped,
                                 skipped == 1 ? "file was" : "files were"));
    }
    return std::nullopt;
}

// What put stores: the header its options describe, or a headerless block.
struct PutKind {
    std::optional<tape::TapeHeader> header;
    std::uint8_t flag = 0xFF;
    std::optional<std::uint16_t> address; // where a CODE file loads
};

std::variant<PutKind, std::string> put_kind(const Run& run, std::size_t length) {
    const GivenOption* code = run.option(kCodeOption);
    const GivenOption* program = run.option(kProgramOption);
    const GivenOption* headerless = run.option(kHeaderlessOption);
    if ((code != nullptr) + (program != nullptr) + (headerless != nullptr) > 1) {
        return std::string("--code, --program and --headerless exclude each other");
    }
    PutKind kind;
    tape::TapeHeader header;
    header.data_length = static_cast<std::uint16_t>(length);
    if (headerless != nullptr) {
        const auto flag = parse_value(headerless->value, 0xFF);
        if (!flag) {
            return "--headerless " + reeldisk::quoted(headerless->value) + " is no flag (0 to 255)";
        }
        kind.flag = static_cast<std::uint8_t>(*flag);
        return kind;
    }
    if (program != nullptr) {
        const auto line = parse_value(program->value, 0xFFFF);
        if (!line) {
            return "--program " + reeldisk::quoted(program->value) +
                   " is no line number (0 to 65535)";
        }
        header.type = 0;
        header.param1 = static_cast<std::uint16_t>(*line);
        header.param2 = static_cast<std::uint16_t>(length);
    } else {
        const auto address = code == nullptr ? std::optional<unsigned>(kDefaultCodeAddress)
                                             : parse_value(code->value, 0xFFFF);
        if (!address) {
            return "--code " + reeldisk::quoted(code->value) + " is no address (0 to 65535)";
        }
        header.type = 3;
        header.param1 = static_cast<std::uint16_t>(*address);
        header.param2 = kDefaultCodeAddress;
        kind.address = header.param1;
    }
    kind.header = header;
    return kind;
}

Refusal put(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    const std::string& host = operands.back();
    std::optional<std::uint8_t> directory;
    if (operands.size() == 3) {
        directory = reeldisk::parse_directory(operands[1]);
        if (!directory) {
            return no_directory_number(run, operands[1]);
        }
    }
    const GivenOption* given_name = run.option(kNameOption);
    std::vector<std::uint8_t> name;
    if (given_name != nullptr) {
        const auto parsed = reeldisk::parse_name(given_name->value, longest_name());
        if (!parsed || parsed->empty()) {
            return usage_failure(
                run, no_name_words("--name '" + given_name->value + "'", longest_name()));
        }
        name = *parsed;
    } else if (host != kStandardStream) {
        name = default_name(host, longest_name());
    }
    // Options are judged before anything is read.
    if (const auto checked = put_kind(run, 0);
        const auto* why = std::get_if<std::string>(&checked)) {
        return usage_failure(run, *why);
    }
    const bool raw = run.option(kRawOption) != nullptr || run.option(kCodeOption) != nullptr ||
                     run.option(kProgramOption) != nullptr ||
                     run.option(kHeaderlessOption) != nullptr;
    const auto no_name = [&] {
        return usage_failure(run, reeldisk::quoted(host) + " gives no name; give one with --name");
    };
    if (raw && name.empty()) {
        return no_name();
    }
    if (auto refused = refuse_writing_over_input(run.fs, image, "the disk image", host, true)) {
        return refused;
    }
    // A tape is read whole, since its files are what is stored.
    FileRead read =
        read_input(run.fs, run.io.in, host, raw ? longest_file() + 1 : tape::kMaxTapeFile);
    if (read.status != ReadStatus::ok) {
        return file_failure(kExitCannotOpen, "", host, failure_reason(read.error, read.reason));
    }
    if (!raw && is_tape(read.bytes, host)) {
        if (given_name != nullptr) {
            return usage_failure(run, reeldisk::quoted(host) +
                                          " is a tape, whose files keep their own names; --raw "
                                          "stores it as one file called --name");
        }
        return import_tape(run, host, std::move(read.bytes), image, directory);
    }
    if (name.empty()) {
        return no_name();
    }
    if (read.bytes.size() > longest_file()) {
        return refusal(kExitUsage, host, too_long_file(longest_file()));
    }
    const auto kind = put_kind(run, read.bytes.size());
    if (const auto* why = std::get_if<std::string>(&kind)) {
        return usage_failure(run, *why);
    }
    const PutKind& what = std::get<PutKind>(kind);
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
        const formats::Capabilities can = disk.can();
        if (!can.directories && directory) {
            return no_directories(run, disk);
        }
        const std::uint8_t into = directory.value_or(0);
        // A missing directory is made, named after the host file, as reelkit makes one.
        if (can.directories && !directory_exists(disk, into) &&
            !disk.image->make_directory(into, name_after_path(host, can.labels))) {
            return refusal(kExitStopped, image, "Disk full!!!");
        }
        if (name.size() > can.names.length) {
            if (given_name != nullptr) {
                return usage_failure(
                    run, no_name_words("--name '" + given_name->value + "'", can.names.length));
            }
            name.resize(can.names.length);
        }
        const int where = can.directories ? into : -1;
        if (const auto replaced = same_name(disk, where, name); !replaced.empty()) {
            if (run.option(kForceOption) == nullptr || replaced.size() > 1) {
                return refusal(kExitUsage, image,
                               "a file called '" + reeldisk::name_text(name) +
                                   (replaced.size() > 1
                                        ? "' is there more than once; rm the one to replace"
                                        : "' is there already; -f replaces it, --name gives "
                                          "another name"));
            }
            if (!replaced.front().readable) {
                return refusal(kExitNotImage, image,
                               "a file called '" + reeldisk::name_text(name) +
                                   "' is an entry of a kind reeldisk cannot change");
            }
            disk.image->remove(replaced.front());
        }
        formats::NewEntry entry;
        entry.directory = where;
        entry.name = formats::FileName::padded(name, can.names);
        entry.file.header = what.header;
        entry.file.flag = what.flag;
        entry.file.data = read.bytes;
        entry.load_address = what.address;
        switch (disk.image->add(entry)) {
        case formats::AddResult::ok:
            break;
        case formats::AddResult::directory_full:
            return refusal(kExitStopped, image, "Directory full!!!");
        case formats::AddResult::table_full:
        case formats::AddResult::disk_full:
            return refusal(kExitStopped, image, "Disk full!!!");
        case formats::AddResult::too_long:
            return refusal(kExitUsage, host, too_long_file(can.largest_file));
        }
        // The name is the new file's own now.
        for (const formats::Entry& added : same_name(disk, where, name)) {
            const std::string prefix = where < 0 ? "" : std::to_string(where) + "/";
            done.push_back(listing_line(prefix + reeldisk::name_text(name), disk, added));
        }
        return std::nullopt;
    });
}

Refusal remove(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
        // Every file is found before any goes, so that a wrong name changes nothing.
        std::vector<formats::Entry> doomed;
        for (std::size_t i = 1; i < operands.size(); ++i) {
            auto found = find_file(run, image, disk, operands[i]);
            if (auto* refused = std::get_if<Failure>(&found)) {
                return std::move(*refused);
            }
            const formats::Entry& file = std::get<formats::Entry>(found);
            // Sectors that only such an entry may own would be left to no one.
            if (auto refused = refuse_unknown(image, operands[i], file, "delete")) {
                return refused;
            }
            if (std::none_of(doomed.begin(), doomed.end(),
                             [&](const formats::Entry& d) { return d.offset == file.offset; })) {
                doomed.push_back(file);
                done.push_back("removed " + operands[i]);
            }
        }
        for (const formats::Entry& file : doomed) {
            disk.image->remove(file);
        }
        return std::nullopt;
    });
}

Refusal rename(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
        auto found = find_file(run, image, disk, operands[1]);
        if (auto* refused = std::get_if<Failure>(&found)) {
            return std::move(*refused);
        }
        const formats::Entry& file = std::get<formats::Entry>(found);
        if (auto refused = refuse_unknown(image, operands[1], file, "rename")) {
            return refused;
        }
        const formats::Capabilities can = disk.can();
        std::string_view text = operands[2];
        // "3/NEW" for a file of directory 3 is the plain name NEW.
        const std::size_t slash = text.find('/');
        if (can.directories && slash != std::string_view::npos) {
            const auto directory = reeldisk::parse_directory(text.substr(0, slash));
            if (directory && *directory != file.directory) {
                return usage_failure(run, "mv renames a file within its directory");
            }
            if (directory) {
                text.remove_prefix(slash + 1);
            }
        }
        const auto name = reeldisk::parse_name(text, can.names.length);
        if (!name || name->empty()) {
            return usage_failure(run,
                                 no_name_words(reeldisk::quoted(operands[2]), can.names.length));
        }
        if (!same_name(disk, file.directory, *name, file.offset).empty()) {
            return refusal(kExitUsage, image,
                           "a file called '" + reeldisk::name_text(*name) + "' is there already");
        }
        disk.image->rename(file, formats::FileName::padded(*name, can.names));
        const std::string prefix =
            file.directory < 0 ? std::string() : strprintf("%d/", file.directory);
        done.push_back(operands[1] + " -> " + prefix + reeldisk::name_text(*name));
        return std::nullopt;
    });
}

// A directory number of an image with directories, or why there is none.
std::variant<std::uint8_t, Failure> directory_operand(const Run& run, const Disk& disk,
                                                      const std::string& text) {
    if (!disk.can().directories) {
        return no_directories(run, disk);
    }
    const auto directory = reeldisk::parse_directory(text);
    if (!directory) {
        return no_directory_number(run, text);
    }
    return *directory;
}

// The same, of a directory the image holds.
std::variant<std::uint8_t, Failure> existing_directory(const Run& run, const Disk& disk,
                                                       const std::string& image,
                                                       const std::string& text) {
    auto number = directory_operand(run, disk, text);
    if (const auto* directory = std::get_if<std::uint8_t>(&number);
        directory != nullptr && !directory_exists(disk, *directory)) {
        return refusal(kExitUsage, image, strprintf("no directory %u", *directory));
    }
    return number;
}

// A name for a directory or the disk, judged before the image is read.
std::variant<std::vector<std::uint8_t>, Failure> label_operand(const Run& run,
                                                               const std::string& text) {
    const auto parsed = reeldisk::parse_name(text, longest_label());
    if (!parsed) {
        return usage_failure(run, reeldisk::too_long_name(text, longest_label()));
    }
    return *parsed;
}

// The same, once the image says how long its names may be.
std::variant<formats::FileName, Failure> image_label(const Run& run, const Disk& disk,
                                                     const std::vector<std::uint8_t>& name,
                                                     const std::string& text) {
    const formats::NameForm form = disk.can().labels;
    if (name.size() > form.length) {
        return usage_failure(run, reeldisk::too_long_name(text, form.length));
    }
    return formats::FileName::padded(name, form);
}

Refusal make_directory(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    std::vector<std::uint8_t> name;
    if (operands.size() > 2) {
        auto parsed = label_operand(run, operands[2]);
        if (auto* refused = std::get_if<Failure>(&parsed)) {
            return std::move(*refused);
        }
        name = std::get<std::vector<std::uint8_t>>(parsed);
    }
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
        auto number = directory_operand(run, disk, operands[1]);
        if (auto* refused = std::get_if<Failure>(&number)) {
            return std::move(*refused);
        }
        const std::uint8_t directory = std::get<std::uint8_t>(number);
        if (directory_exists(disk, directory)) {
            return refusal(kExitUsage, image, strprintf("directory %u exists", directory));
        }
        auto label =
            image_label(run, disk, name, operands.size() > 2 ? operands[2] : std::string());
        if (auto* refused = std::get_if<Failure>(&label)) {
            return std::move(*refused);
        }
        if (!disk.image->make_directory(directory, std::get<formats::FileName>(label))) {
            return refusal(kExitStopped, image, "Disk full!!!");
        }
        done.push_back(strprintf("%u/\tDirectory\t0\t", directory) + reeldisk::name_text(name));
        return std::nullopt;
    });
}

// mv IMAGE DIR/ NEWNAME: the directory as ls lists it, its trailing '/' telling it from a file.
Refusal rename_directory(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    auto parsed = label_operand(run, operands[2]);
    if (auto* refused = std::get_if<Failure>(&parsed)) {
        return std::move(*refused);
    }
    const auto name = std::get<std::vector<std::uint8_t>>(parsed);
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
        auto number = existing_directory(run, disk, image, operands[1]);
        if (auto* refused = std::get_if<Failure>(&number)) {
            return std::move(*refused);
        }
        const std::uint8_t directory = std::get<std::uint8_t>(number);
        auto label = image_label(run, disk, name, operands[2]);
        if (auto* refused = std::get_if<Failure>(&label)) {
            return std::move(*refused);
        }
        disk.image->rename_directory(directory, std::get<formats::FileName>(label));
        done.push_back(strprintf("%u/ -> ", directory) + reeldisk::name_text(name));
        return std::nullopt;
    });
}

Refusal move(const Run& run, const std::vector<std::string>& operands) {
    const std::string& what = operands[1];
    if (what.ends_with('/') && reeldisk::parse_directory(what)) {
        return rename_directory(run, operands);
    }
    return rename(run, operands);
}

Refusal remove_directory(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>& done) -> Refusal {
        auto number = existing_directory(run, disk, image, operands[1]);
        if (auto* refused = std::get_if<Failure>(&number)) {
            return std::move(*refused);
        }
        const std::uint8_t directory = std::get<std::uint8_t>(number);
        const std::size_t files = disk.image->entries(directory).size();
        if (files > 0) {
            return refusal(kExitUsage, image,
                           strprintf("directory %u is not empty: it holds %zu %s", directory, files,
                                     files == 1 ? "file" : "files"));
        }
        disk.image->remove_directory(directory);
        done.push_back(strprintf("removed %u/", directory));
        return std::nullopt;
    });
}

Refusal label(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    if (operands.size() == 1) {
        Disk disk;
        if (auto refused = open_image(run, image, disk, false)) {
            return refused;
        }
        run.io.out << reeldisk::name_text(reeldisk::trimmed_name(disk.image->label())) << "\n";
        return std::nullopt;
    }
    auto parsed = label_operand(run, operands[1]);
    if (auto* refused = std::get_if<Failure>(&parsed)) {
        return std::move(*refused);
    }
    const auto name = std::get<std::vector<std::uint8_t>>(parsed);
    return change_image(run, image, [&](Disk& disk, std::vector<std::string>&) -> Refusal {
        auto label = image_label(run, disk, name, operands[1]);
        if (auto* refused = std::get_if<Failure>(&label)) {
            return std::move(*refused);
        }
        disk.image->set_label(std::get<formats::FileName>(label));
        return std::nullopt;
    });
}

struct Subcommand {
    std::string_view name;
    std::size_t min_operands; // the image included
    std::size_t max_operands; // 0: any number
    std::vector<const OptionSpec*> options;
    Refusal (*run)(const Run&, const std::vector<std::string>&);
};

const std::array<Subcommand, 10>& subcommands() {
    static const std::array<Subcommand, 10> table = {{
        {"new", 1, 1, {&kFormatOption, &kGeometryOption, &kNameOption, &kForceOption}, make_image},
        {"ls", 1, 2, {}, list},
        {"get", 2, 3, {&kTapOption, &kForceOption, &kKeepGoingOption}, get},
        {"put",
         2,
         3,
         {&kNameOption, &kCodeOption, &kProgramOption, &kHeaderlessOption, &kForceOption,
          &kRawOption, &kStrictOption},
         put},
        {"rm", 2, 0, {}, remove},
        {"mv", 3, 3, {}, move},
        {"mkdir", 2, 3, {}, make_directory},
        {"rmdir", 2, 2, {}, remove_directory},
        {"label", 1, 2, {}, label},
        {"cp", 2, 0, {&kKeepGoingOption, &kStrictOption, &kDirPerTapeOption}, copy},
    }};
    return table;
}

} // namespace
} // namespace reeldisk

int run_reeldisk(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t seed) {
    using namespace reeldisk;
    Run run{fs, io, invocation_name(args, kProgram), false, {}, seed};
    // Every message goes to standard error: standard output carries only what was asked for.
    const Console console{io.out, io.err, io.err, run.program, false, false};
    ParsedArguments parsed = parse_arguments(args, kOptions);
    for (const GivenOption& given : parsed.options) {
        if (given.spec->long_name == kHelpOption.long_name) {
            io.out << kHelp;
            return kExitOk;
        }
        if (given.spec->long_name == kVersionOption.long_name) {
            io.out << kBanner << "\n" << kSuiteVersionLine;
            return kExitOk;
        }
    }
    if (!parsed.error.empty()) {
        return report_failure(console, usage_failure(run, parsed.error));
    }
    if (parsed.operands.empty()) {
        return report_failure(console, usage_failure(run, "no command given"));
    }
    const auto& table = subcommands();
    const auto command = std::find_if(table.begin(), table.end(), [&](const Subcommand& s) {
        return s.name == parsed.operands.front();
    });
    if (command == table.end()) {
        return report_failure(
            console, usage_failure(run, "unknown command '" + parsed.operands.front() + "'"));
    }
    std::vector<std::string> operands(parsed.operands.begin() + 1, parsed.operands.end());
    if (operands.size() < command->min_operands ||
        (command->max_operands != 0 && operands.size() > command->max_operands)) {
        return report_failure(console, usage_failure(run, std::string(command->name) +
                                                              ": wrong number of arguments"));
    }
    for (const GivenOption& given : parsed.options) {
        const bool general = given.spec->long_name == kQuietOption.long_name;
        const bool own = std::any_of(
            command->options.begin(), command->options.end(),
            [&](const OptionSpec* spec) { return spec->long_name == given.spec->long_name; });
        if (!general && !own) {
            return report_failure(
                console, usage_failure(run, "option '--" + std::string(given.spec->long_name) +
                                                "' is not for " + std::string(command->name)));
        }
        run.quiet = run.quiet || general;
    }
    run.options = std::move(parsed.options);
    int code = kExitCannotOpen;
    if (!ran_within_memory([&] { code = report_failure(console, command->run(run, operands)); })) {
        io.err << run.program << ": not enough memory\n";
    }
    io.out.flush();
    io.err.flush();
    return code;
}

} // namespace reel
