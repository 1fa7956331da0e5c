// reeldisk: single files in and out of MB-02 and D80 images, one subcommand a run.

#include "programs/reeldisk/reeldisk.hpp"

#include "common/exit_codes.hpp"
#include "common/options.hpp"
#include "common/text.hpp"
#include "common/version.hpp"
#include "convert/mb02_entries.hpp"
#include "formats/registry.hpp"
#include "programs/reeldisk/disk.hpp"
#include "programs/reeldisk/file_names.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <istream>
#include <ostream>
#include <variant>

namespace reel {

namespace {

using reeldisk::Disk;
using reeldisk::DiskFile;
using reeldisk::DiskFormat;

constexpr std::string_view kBanner = "REELDISK 1.0 stable";
constexpr const char* kProgram = "reeldisk";

constexpr std::string_view kHelp =
    "Usage: reeldisk [OPTION]... COMMAND IMAGE [ARGUMENT]...\n"
    "Works on single files inside MB-02 (.mbd) and D80 (.d80) disk images.\n"
    "\n"
    "  ls    IMAGE [DIR]                 list the files, one a line: FILE, type, length,\n"
    "                                    parameters, separated by tabs\n"
    "  get   IMAGE FILE [OUT|-]          a file's bytes as a host file (- standard output);\n"
    "                                    with --tap, or an OUT ending in .tap or .tzx, as a\n"
    "                                    tape with its header block\n"
    "  put   IMAGE [DIR] HOSTFILE        a host file (- standard input) as a new file\n"
    "  rm    IMAGE FILE...               delete files\n"
    "  mv    IMAGE FILE NEWNAME          rename a file\n"
    "  mkdir IMAGE DIR [NAME]            make an MB-02 directory (0 to 255)\n"
    "  rmdir IMAGE DIR                   remove an empty MB-02 directory\n"
    "  label IMAGE [NAME]                show or set the disk's name\n"
    "\n"
    "FILE is DIR/NAME or DIR/#N on an MB-02 image, NAME or #N on a D80 image, as ls prints\n"
    "it; a name is matched without its trailing spaces, and \\xNN stands for any byte.\n"
    "\n"
    "  -n, --name NAME     put: the file's name (default: the host file's name up to its\n"
    "                      first '.', at most 10 characters)\n"
    "      --code ADDR     put: a CODE file loading at ADDR (the default, at 32768)\n"
    "      --program LINE  put: a BASIC program starting at LINE (32768: no autostart)\n"
    "      --headerless FLAG  put: a headerless block of flag FLAG (0 to 255)\n"
    "      --tap           get: write a tape (TAP, or TZX for an OUT ending in .tzx)\n"
    "  -f, --force         get: replace an existing OUT; put: replace the disk's file\n"
    "  -q, --quiet         print nothing but what was asked for and the errors\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"
    "Exit status: 0 done, 1 wrong command line, 2 a file cannot be read, 3 not an image or a\n"
    "damaged one, 4 an unsupported geometry, 5 disk or directory full or a broken file, 6 the\n"
    "output cannot be written, 7 an internal error (nothing written).\n";

constexpr OptionSpec kForceOption{'f', "force", false};
constexpr OptionSpec kTapOption{0, "tap", false};
constexpr OptionSpec kNameOption{'n', "name", true};
constexpr OptionSpec kCodeOption{0, "code", true};
constexpr OptionSpec kProgramOption{0, "program", true};
constexpr OptionSpec kHeaderlessOption{0, "headerless", true};
constexpr std::array kOptions = {kHelpOption,  kVersionOption, kQuietOption,
                                 kForceOption, kTapOption,     kNameOption,
                                 kCodeOption,  kProgramOption, kHeaderlessOption};

// The largest image of either format, and one byte more so that a longer file shows.
constexpr std::size_t kImageReadLimit = std::size_t{mb02::kMaxSectors} * mb02::kSectorSize + 1;
// Both formats keep a file's length in 16 bits (and so does a tape header).
constexpr std::size_t kMaxFileLength = 65535;
constexpr std::uint16_t kDefaultCodeAddress = 32768;

struct Run {
    FileSystem& fs;
    Streams io;
    std::string program;
    bool quiet = false;
    std::vector<GivenOption> options;

    std::ostream& err() const { return io.err; }
    // The progress of a change: what it did, once it is written.
    std::ostream& progress() const { return io.out; }

    const GivenOption* option(const OptionSpec& spec) const {
        const GivenOption* found = nullptr;
        for (const GivenOption& given : options) {
            if (given.spec->long_name == spec.long_name) {
                found = &given; // the last one given wins, as in GNU tools
            }
        }
        return found;
    }

    // "reeldisk: PATH: TEXT"
    std::ostream& about(const std::string& path) const {
        return io.err << program << ": " << path << ": ";
    }
};

int usage_error(const Run& run, std::string_view why) {
    report_usage_error(run.io.err, run.program, why);
    return kExitUsage;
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

// A run that would write over the file it reads: the exit code, said; nothing otherwise.
// `host_is_input`: put reads the host file into the image, get writes the image's file out.
std::optional<int> refuse_over_input(const Run& run, const std::string& image,
                                     const std::string& host, bool host_is_input) {
    const auto refused =
        refuse_writing_over_input(run.fs, image, "the disk image", host, host_is_input);
    if (!refused) {
        return std::nullopt;
    }
    run.err() << run.program << ": " << refused->details.front() << "\n";
    return refused->code;
}

// --- The image ---

// Reads and opens the image; the exit code when it cannot be used. With `for_change`, an image
// the format's checker finds anything wrong with is refused as well, saying what.
std::optional<int> open_image(const Run& run, const std::string& path, Disk& disk,
                              bool for_change) {
    FileRead file = run.fs.read(path, kImageReadLimit);
    if (file.status != ReadStatus::ok) {
        report_file_error(run.err(), run.program, path, failure_reason(file.error, file.reason));
        return kExitCannotOpen;
    }
    std::vector<std::string> found;
    if (for_change) {
        found = reeldisk::image_problems(file.bytes);
    }
    switch (reeldisk::open_disk(std::move(file.bytes), disk)) {
    case reeldisk::Opening::usable:
        break;
    case reeldisk::Opening::not_image:
        run.about(path) << "not an MB-02 or D80 image\n";
        return kExitNotImage;
    case reeldisk::Opening::unsupported:
        run.about(path) << "a D80 image of a geometry reeldisk cannot read\n";
        return kExitUnsupported;
    case reeldisk::Opening::damaged:
        if (!for_change) {
            run.about(path) << "damaged " << reeldisk::format_name(disk.format)
                            << " image; reelinfo says what is wrong\n";
            return kExitNotImage;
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
    if (found.empty() && !reeldisk::may_change(disk)) {
        run.about(path) << "reeldisk changes only D80 images of 80 tracks x 9 sectors x 2 sides\n";
        return kExitUnsupported;
    }
    if (!found.empty()) {
        run.about(path) << "damaged " << reeldisk::format_name(disk.format)
                        << " image, left as it is:\n";
        for (const std::string& problem : found) {
            run.about(path) << problem << "\n";
        }
        return kExitNotImage;
    }
    return std::nullopt;
}

// A change of the image: `change` works on the disk in memory and gives the exit code of a
// refusal, or nothing and the lines that say what it did. The image is held against other runs
// from before it is read until it is replaced, and replaced only whole and only when the checker
// finds it sound.
using Change = std::function<std::optional<int>(Disk&, std::vector<std::string>&)>;

int change_image(const Run& run, const std::string& path, const Change& change) {
    if (const int refused = refuse_target(run.fs, path, false); refused != 0) {
        report_file_error(run.err(), run.program, path, refusal_reason(refused));
        return kExitCannotWrite;
    }
    const LockResult held = hold_for_change(run.fs, path, run.err(), run.program);
    if (held.error != 0) {
        report_file_error(run.err(), run.program, path, failure_reason(held.error, {}));
        return kExitCannotWrite;
    }
    Disk disk;
    if (const auto refused = open_image(run, path, disk, true)) {
        return *refused;
    }
    std::vector<std::string> done;
    if (const auto refused = change(disk, done)) {
        return *refused;
    }
    reeldisk::finish_changes(disk);
    const std::vector<std::string> found = reeldisk::problems(disk);
    if (!found.empty()) {
        run.about(path) << "internal error: the changed image would not be sound, so it was not "
                           "written; this is a bug in reeldisk, please report it with the image:\n";
        for (const std::string& problem : found) {
            run.about(path) << problem << "\n";
        }
        return kExitInternal;
    }
    const ReplaceResult written = replace_file(run.fs, path, disk.bytes());
    if (written.status != ReplaceStatus::ok) {
        report_file_error(run.err(), run.program, path,
                          failure_reason(written.error, written.reason));
        return kExitCannotWrite;
    }
    if (!run.quiet) {
        for (const std::string& line : done) {
            run.progress() << line << "\n";
        }
    }
    return kExitOk;
}

std::string listing_line(const std::string& form, const DiskFile& file) {
    return form + "\t" + reeldisk::type_text(file) + "\t" + std::to_string(file.length) + "\t" +
           reeldisk::parameters_text(file);
}

// The one file `text` names, or the exit code after saying why there is none.
std::variant<DiskFile, int> find_file(const Run& run, const std::string& image, const Disk& disk,
                                      const std::string& text) {
    const auto parsed = reeldisk::parse_file_spec(text, disk.format);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        return usage_error(run, reeldisk::quoted(text) + ": " + *why);
    }
    const auto& spec = std::get<reeldisk::FileSpec>(parsed);
    const std::vector<DiskFile> files = reeldisk::list_files(disk, spec.directory);
    const std::vector<DiskFile> found = reeldisk::matching_files(files, spec);
    if (found.empty()) {
        run.about(image) << "no file '" << text << "'\n";
        return kExitUsage;
    }
    if (found.size() > 1) {
        run.about(image) << "'" << text << "' names " << found.size()
                         << " files; name one by its number:\n";
        for (const DiskFile& file : found) {
            run.err() << "  " << listing_line(reeldisk::number_form(file), file) << "\n";
        }
        return kExitUsage;
    }
    return found.front();
}

// An entry of a kind the suite cannot interpret is listed but kept as it is: exit code 3.
std::optional<int> refuse_unknown(const Run& run, const std::string& image, const std::string& text,
                                  const DiskFile& file, std::string_view verb) {
    if (file.known) {
        return std::nullopt;
    }
    run.about(image) << reeldisk::quoted(text) << " is an entry of a kind reeldisk cannot " << verb
                     << "\n";
    return kExitNotImage;
}

// The files of the same directory (or D80 disk) called `name`, but for the one at
// `except_offset`.
std::vector<DiskFile> same_name(const Disk& disk, int directory,
                                const std::vector<std::uint8_t>& name,
                                std::size_t except_offset = std::size_t(-1)) {
    std::vector<DiskFile> files = reeldisk::list_files(
        disk, directory < 0 ? std::nullopt : std::optional(static_cast<std::uint8_t>(directory)));
    std::erase_if(files, [&](const DiskFile& file) {
        return file.offset == except_offset || reeldisk::trimmed_name(file.name) != name;
    });
    return files;
}

std::string directory_line(const Disk& disk, const reeldisk::DiskDirectory& directory) {
    const std::size_t files = reeldisk::list_files(disk, directory.number).size();
    return strprintf("%u/\tDirectory\t%zu\t", directory.number, files) +
           reeldisk::name_text(reeldisk::trimmed_name(directory.name));
}

// --- The subcommands ---

int list(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    Disk disk;
    if (const auto refused = open_image(run, image, disk, false)) {
        return *refused;
    }
    std::optional<std::uint8_t> only;
    if (operands.size() > 1) {
        if (disk.format != DiskFormat::mb02) {
            return usage_error(run, "a D80 image has no directories");
        }
        only = reeldisk::parse_directory(operands[1]);
        if (!only) {
            return usage_error(run, reeldisk::quoted(operands[1]) +
                                        " is no directory number (0 to 255)");
        }
        if (!reeldisk::directory_exists(disk, *only)) {
            run.about(image) << strprintf("no directory %u\n", *only);
            return kExitUsage;
        }
    }
    std::ostream& out = run.io.out;
    const std::vector<DiskFile> files = reeldisk::list_files(disk, only);
    const std::vector<std::string> forms = reeldisk::file_forms(files);
    if (disk.format == DiskFormat::d80) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            out << listing_line(forms[i], files[i]) << "\n";
        }
        return kExitOk;
    }
    std::size_t next = 0;
    for (const reeldisk::DiskDirectory& directory : reeldisk::directories(disk)) {
        if (only && *only != directory.number) {
            continue;
        }
        out << directory_line(disk, directory) << "\n";
        for (; next < files.size() && files[next].directory == directory.number; ++next) {
            out << listing_line(forms[next], files[next]) << "\n";
        }
    }
    return kExitOk;
}

// The bytes a tape of the file holds: its header block, when it has one, and its data block.
std::optional<std::vector<std::uint8_t>> tape_bytes(const reeldisk::TapeFile& tape,
                                                    std::span<const std::uint8_t> data,
                                                    const formats::TapeCodec& codec) {
    tape::Writer writer;
    if (tape.header) {
        tape::write_header_block(writer, *tape.header);
    }
    if (tape.flag && !tape::write_data_block(writer, *tape.flag, data)) {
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
std::optional<std::string> host_name(const DiskFile& file) {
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

int get(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    Disk disk;
    if (const auto refused = open_image(run, image, disk, false)) {
        return *refused;
    }
    const auto found = find_file(run, image, disk, operands[1]);
    if (const int* refused = std::get_if<int>(&found)) {
        return *refused;
    }
    const DiskFile& file = std::get<DiskFile>(found);
    if (const auto refused = refuse_unknown(run, image, operands[1], file, "read")) {
        return *refused;
    }
    const bool named = operands.size() > 2;
    std::string out_path = named ? operands[2] : std::string();
    const bool to_output = named && out_path == kStandardStream;
    const bool as_tape = run.option(kTapOption) != nullptr ||
                         (named && !to_output && ends_with_tape_extension(out_path));
    if (!to_output && (!named || run.fs.kind(out_path) == FileKind::directory)) {
        const auto name = host_name(file);
        if (!name) {
            return usage_error(run, reeldisk::quoted(operands[1]) +
                                        " has no name to give a host file; " + "name the output");
        }
        const std::string extension = as_tape ? ".tap" : "";
        out_path = named ? out_path + "/" + *name + extension : *name + extension;
    }
    if (const auto refused = refuse_over_input(run, image, out_path, false)) {
        return *refused;
    }
    const auto data = reeldisk::file_bytes(disk, file);
    if (!data) {
        run.about(image) << "'" << operands[1]
                         << "': Disk error: its chain is broken; reelinfo says where\n";
        return kExitStopped;
    }
    std::vector<std::uint8_t> bytes = *data;
    if (as_tape) {
        const reeldisk::TapeFile tape = reeldisk::tape_file(disk, file);
        const auto made =
            tape.why.empty()
                ? tape_bytes(tape, *data, *formats::output_tape_format({}, out_path).codec)
                : std::nullopt;
        if (!made) {
            run.about(image) << "'" << operands[1] << "' cannot go onto a tape: "
                             << (tape.why.empty() ? "it does not fit one tape block" : tape.why)
                             << "\n";
            return kExitNotImage;
        }
        bytes = *made;
    }
    if (to_output) {
        run.io.out.write(reinterpret_cast<const char*>(bytes.data()),
                         static_cast<std::streamsize>(bytes.size()));
        run.io.out.flush();
        return kExitOk;
    }
    if (run.fs.kind(out_path) == FileKind::regular && run.option(kForceOption) == nullptr) {
        run.about(out_path) << "File exists; -f replaces it\n";
        return kExitCannotWrite;
    }
    if (const int refused = refuse_target(run.fs, out_path, true); refused != 0) {
        report_file_error(run.err(), run.program, out_path, refusal_reason(refused));
        return kExitCannotWrite;
    }
    const std::unique_ptr<OutputFile> output = open_output(run.fs, out_path);
    ReplaceResult result = output->status();
    if (result.status == ReplaceStatus::ok) {
        result = output->write(bytes) ? output->commit() : output->status();
    }
    if (result.status != ReplaceStatus::ok) {
        report_file_error(run.err(), run.program, out_path,
                          failure_reason(result.error ? result.error : EIO, result.reason));
        return kExitCannotWrite;
    }
    return kExitOk;
}

// What put stores: the header its options describe, or a headerless block.
struct PutKind {
    std::optional<tape::TapeHeader> header;
    std::uint8_t flag = 0xFF;
    std::uint16_t address = convert::kTapeFileAddress;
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

// The host file's name up to its first '.', at most 10 characters.
std::vector<std::uint8_t> default_name(const std::string& host) {
    const std::size_t slash = host.find_last_of('/');
    std::string base = slash == std::string::npos ? host : host.substr(slash + 1);
    base = base.substr(0, std::min<std::size_t>(base.find('.'), 10));
    return std::vector<std::uint8_t>(base.begin(), base.end());
}

int put(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    const std::string& host = operands.back();
    std::optional<std::uint8_t> directory;
    if (operands.size() == 3) {
        directory = reeldisk::parse_directory(operands[1]);
        if (!directory) {
            return usage_error(run, reeldisk::quoted(operands[1]) +
                                        " is no directory number (0 to 255)");
        }
    }
    std::vector<std::uint8_t> name;
    if (const GivenOption* given = run.option(kNameOption)) {
        const auto parsed = reeldisk::parse_name(given->value);
        if (!parsed || parsed->empty()) {
            return usage_error(run,
                               "--name '" + given->value + "' is no name of 1 to 10 characters");
        }
        name = *parsed;
    } else {
        name = host == kStandardStream ? std::vector<std::uint8_t>{} : default_name(host);
        if (name.empty()) {
            return usage_error(run,
                               reeldisk::quoted(host) + " gives no name; give one with --name");
        }
    }
    // Options are judged before anything is read.
    if (const auto checked = put_kind(run, 0);
        const auto* why = std::get_if<std::string>(&checked)) {
        return usage_error(run, *why);
    }
    if (const auto refused = refuse_over_input(run, image, host, true)) {
        return *refused;
    }
    const FileRead read = read_input(run.fs, run.io.in, host, kMaxFileLength + 1);
    if (read.status != ReadStatus::ok) {
        report_file_error(run.err(), run.program, host, failure_reason(read.error, read.reason));
        return kExitCannotOpen;
    }
    if (read.bytes.size() > kMaxFileLength) {
        run.about(host) << "longer than the 65535 bytes a file of the disk can hold\n";
        return kExitUsage;
    }
    const auto kind = put_kind(run, read.bytes.size());
    if (const auto* why = std::get_if<std::string>(&kind)) {
        return usage_error(run, *why);
    }
    const PutKind& what = std::get<PutKind>(kind);
    return change_image(
        run, image, [&](Disk& disk, std::vector<std::string>& done) -> std::optional<int> {
            if (disk.format == DiskFormat::d80 && directory) {
                return usage_error(run, "a D80 image has no directories");
            }
            const std::uint8_t into = directory.value_or(0);
            if (disk.format == DiskFormat::mb02 && !reeldisk::directory_exists(disk, into)) {
                run.about(image) << strprintf("no directory %u; reeldisk mkdir makes one\n", into);
                return kExitUsage;
            }
            const int where = disk.format == DiskFormat::mb02 ? into : -1;
            if (const auto replaced = same_name(disk, where, name); !replaced.empty()) {
                if (run.option(kForceOption) == nullptr || replaced.size() > 1) {
                    run.about(image) << "a file called '" << reeldisk::name_text(name)
                                     << (replaced.size() > 1
                                             ? "' is there more than once; rm the one to replace\n"
                                             : "' is there already; -f replaces it, --name gives "
                                               "another name\n");
                    return kExitUsage;
                }
                if (!replaced.front().known) {
                    run.about(image) << "a file called '" << reeldisk::name_text(name)
                                     << "' is an entry of a kind reeldisk cannot change\n";
                    return kExitNotImage;
                }
                reeldisk::remove_file(disk, replaced.front());
            }
            reeldisk::NewFile file{into, name, what.header, what.flag, what.address};
            switch (reeldisk::add_file(disk, file, read.bytes)) {
            case reeldisk::Stored::ok:
                break;
            case reeldisk::Stored::directory_full:
                run.about(image) << "Directory full!!!\n";
                return kExitStopped;
            case reeldisk::Stored::disk_full:
                run.about(image) << "Disk full!!!\n";
                return kExitStopped;
            }
            // The name is the new file's own now.
            for (const DiskFile& added : same_name(disk, where, name)) {
                const std::string prefix = where < 0 ? "" : std::to_string(where) + "/";
                done.push_back(listing_line(prefix + reeldisk::name_text(name), added));
            }
            return std::nullopt;
        });
}

int remove(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    return change_image(
        run, image, [&](Disk& disk, std::vector<std::string>& done) -> std::optional<int> {
            // Every file is found before any goes, so that a wrong name changes nothing.
            std::vector<DiskFile> doomed;
            for (std::size_t i = 1; i < operands.size(); ++i) {
                const auto found = find_file(run, image, disk, operands[i]);
                if (const int* refused = std::get_if<int>(&found)) {
                    return *refused;
                }
                const DiskFile& file = std::get<DiskFile>(found);
                // Sectors that only such an entry may own would be left to no one.
                if (const auto refused = refuse_unknown(run, image, operands[i], file, "delete")) {
                    return *refused;
                }
                if (std::none_of(doomed.begin(), doomed.end(),
                                 [&](const DiskFile& d) { return d.offset == file.offset; })) {
                    doomed.push_back(file);
                    done.push_back("removed " + operands[i]);
                }
            }
            for (const DiskFile& file : doomed) {
                reeldisk::remove_file(disk, file);
            }
            return std::nullopt;
        });
}

int rename(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    return change_image(
        run, image, [&](Disk& disk, std::vector<std::string>& done) -> std::optional<int> {
            const auto found = find_file(run, image, disk, operands[1]);
            if (const int* refused = std::get_if<int>(&found)) {
                return *refused;
            }
            const DiskFile& file = std::get<DiskFile>(found);
            if (const auto refused = refuse_unknown(run, image, operands[1], file, "rename")) {
                return *refused;
            }
            std::string_view text = operands[2];
            // "3/NEW" for a file of directory 3 is the plain name NEW.
            const std::size_t slash = text.find('/');
            if (disk.format == DiskFormat::mb02 && slash != std::string_view::npos) {
                const auto directory = reeldisk::parse_directory(text.substr(0, slash));
                if (directory && *directory != file.directory) {
                    return usage_error(run, "mv renames a file within its directory");
                }
                if (directory) {
                    text.remove_prefix(slash + 1);
                }
            }
            const auto name = reeldisk::parse_name(text);
            if (!name || name->empty()) {
                return usage_error(run, reeldisk::quoted(operands[2]) +
                                            " is no name of 1 to 10 characters");
            }
            if (!same_name(disk, file.directory, *name, file.offset).empty()) {
                run.about(image) << "a file called '" << reeldisk::name_text(*name)
                                 << "' is there already\n";
                return kExitUsage;
            }
            reeldisk::rename_file(disk, file, *name);
            const std::string prefix =
                file.directory < 0 ? std::string() : strprintf("%d/", file.directory);
            done.push_back(operands[1] + " -> " + prefix + reeldisk::name_text(*name));
            return std::nullopt;
        });
}

// An MB-02 image's directory number, or the exit code after saying why there is none.
std::variant<std::uint8_t, int> directory_operand(const Run& run, const Disk& disk,
                                                  const std::string& text) {
    if (disk.format != DiskFormat::mb02) {
        return usage_error(run, "a D80 image has no directories");
    }
    const auto directory = reeldisk::parse_directory(text);
    if (!directory) {
        return usage_error(run, reeldisk::quoted(text) + " is no directory number (0 to 255)");
    }
    return *directory;
}

int make_directory(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    std::vector<std::uint8_t> name;
    if (operands.size() > 2) {
        const auto parsed = reeldisk::parse_name(operands[2]);
        if (!parsed) {
            return usage_error(run, reeldisk::quoted(operands[2]) +
                                        " is longer than the 10 bytes of a name");
        }
        name = *parsed;
    }
    return change_image(
        run, image, [&](Disk& disk, std::vector<std::string>& done) -> std::optional<int> {
            const auto number = directory_operand(run, disk, operands[1]);
            if (const int* refused = std::get_if<int>(&number)) {
                return *refused;
            }
            const std::uint8_t directory = std::get<std::uint8_t>(number);
            if (reeldisk::directory_exists(disk, directory)) {
                run.about(image) << strprintf("directory %u exists\n", directory);
                return kExitUsage;
            }
            if (!reeldisk::make_directory(disk, directory, name)) {
                run.about(image) << "Disk full!!!\n";
                return kExitStopped;
            }
            done.push_back(strprintf("%u/\tDirectory\t0\t", directory) + reeldisk::name_text(name));
            return std::nullopt;
        });
}

int remove_directory(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    return change_image(
        run, image, [&](Disk& disk, std::vector<std::string>& done) -> std::optional<int> {
            const auto number = directory_operand(run, disk, operands[1]);
            if (const int* refused = std::get_if<int>(&number)) {
                return *refused;
            }
            const std::uint8_t directory = std::get<std::uint8_t>(number);
            if (!reeldisk::directory_exists(disk, directory)) {
                run.about(image) << strprintf("no directory %u\n", directory);
                return kExitUsage;
            }
            const std::size_t files = reeldisk::list_files(disk, directory).size();
            if (files > 0) {
                run.about(image) << strprintf("directory %u is not empty: it holds %zu %s\n",
                                              directory, files, files == 1 ? "file" : "files");
                return kExitUsage;
            }
            reeldisk::remove_directory(disk, directory);
            done.push_back(strprintf("removed %u/", directory));
            return std::nullopt;
        });
}

int label(const Run& run, const std::vector<std::string>& operands) {
    const std::string& image = operands[0];
    if (operands.size() == 1) {
        Disk disk;
        if (const auto refused = open_image(run, image, disk, false)) {
            return *refused;
        }
        run.io.out << reeldisk::name_text(reeldisk::trimmed_name(reeldisk::disk_label(disk)))
                   << "\n";
        return kExitOk;
    }
    const auto name = reeldisk::parse_name(operands[1]);
    if (!name) {
        return usage_error(run, reeldisk::quoted(operands[1]) +
                                    " is longer than the 10 bytes of a name");
    }
    return change_image(run, image,
                        [&](Disk& disk, std::vector<std::string>&) -> std::optional<int> {
                            reeldisk::set_disk_label(disk, *name);
                            return std::nullopt;
                        });
}

struct Subcommand {
    std::string_view name;
    std::size_t min_operands; // the image included
    std::size_t max_operands; // 0: any number
    std::vector<const OptionSpec*> options;
    int (*run)(const Run&, const std::vector<std::string>&);
};

const std::array<Subcommand, 8>& subcommands() {
    static const std::array<Subcommand, 8> table = {{
        {"ls", 1, 2, {}, list},
        {"get", 2, 3, {&kTapOption, &kForceOption}, get},
        {"put",
         2,
         3,
         {&kNameOption, &kCodeOption, &kProgramOption, &kHeaderlessOption, &kForceOption},
         put},
        {"rm", 2, 0, {}, remove},
        {"mv", 3, 3, {}, rename},
        {"mkdir", 2, 3, {}, make_directory},
        {"rmdir", 2, 2, {}, remove_directory},
        {"label", 1, 2, {}, label},
    }};
    return table;
}

} // namespace

int run_reeldisk(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    Run run{fs, io, invocation_name(args, kProgram), false, {}};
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
        return usage_error(run, parsed.error);
    }
    if (parsed.operands.empty()) {
        return usage_error(run, "no command given");
    }
    const auto& table = subcommands();
    const auto command = std::find_if(table.begin(), table.end(), [&](const Subcommand& s) {
        return s.name == parsed.operands.front();
    });
    if (command == table.end()) {
        return usage_error(run, "unknown command '" + parsed.operands.front() + "'");
    }
    std::vector<std::string> operands(parsed.operands.begin() + 1, parsed.operands.end());
    if (operands.size() < command->min_operands ||
        (command->max_operands != 0 && operands.size() > command->max_operands)) {
        return usage_error(run, std::string(command->name) + ": wrong number of arguments");
    }
    for (const GivenOption& given : parsed.options) {
        const bool general = given.spec->long_name == kQuietOption.long_name;
        const bool own = std::any_of(
            command->options.begin(), command->options.end(),
            [&](const OptionSpec* spec) { return spec->long_name == given.spec->long_name; });
        if (!general && !own) {
            return usage_error(run, "option '--" + std::string(given.spec->long_name) +
                                        "' is not for " + std::string(command->name));
        }
        run.quiet = run.quiet || general;
    }
    run.options = std::move(parsed.options);
    int code = kExitCannotOpen;
    if (!ran_within_memory([&] { code = command->run(run, operands); })) {
        io.err << run.program << ": not enough memory\n";
    }
    io.out.flush();
    io.err.flush();
    return code;
}

} // namespace reel
