// unreel: every file of a D80 image appended to a TAP, TZX or PZX tape.

#include "programs/unreel/unreel.hpp"

#include "common/exit_codes.hpp"
#include "common/file_system.hpp"
#include "common/text.hpp"
#include "convert/d80_disk.hpp"
#include "convert/tape_output.hpp"
#include "convert/tape_to_disk.hpp"
#include "d80/image.hpp"
#include "d80/volume.hpp"
#include "formats/disk_image.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>
#include <variant>

namespace reel {

namespace {

enum class EntryResult { written, skipped, write_error };

// Appends one entry's blocks. The data is read whole before anything is written, so a broken
// chain adds nothing to the tape; so does an entry that the image file holds only in part, or
// one longer than a tape block holds. Such an entry is a disk error, which ends the walk unless
// the run keeps going past it.
std::variant<EntryResult, Failure>
extract_entry(const formats::DiskImage& disk, const formats::Entry& entry,
              const std::string& image_path, convert::BrokenFiles& broken,
              convert::TapeOutput& tape, const Console& console) {
    const auto name = std::span(entry.name.bytes);
    const auto name_end = std::find(name.begin(), name.end(), std::uint8_t{0});
    std::string file = name_for_console(
        name.first(static_cast<std::size_t>(name_end - name.begin())), console.escape_names);
    std::string line = "Processing >>> " + file;
    const formats::ReadResult read = disk.read(entry, {.tape_files_only = true, .in_place = true});
    if (read.status == formats::ReadStatus::not_a_file ||
        read.status == formats::ReadStatus::no_file) {
        console.progress << line << " - SKIPED\n";
        // A file of a kind no tape holds is missing from the tape; an erased slot (its type
        // byte wiped to 0) held no file to keep.
        console.not_kept += entry.type != 0;
        return EntryResult::skipped;
    }
    file += strprintf(".%c", entry.type);
    line += strprintf(".%c - %d bytes\n", entry.type, static_cast<int>(entry.length));
    console.progress << line;
    if (read.status != formats::ReadStatus::ok || entry.length > tape::kMaxPayload) {
        const std::string why = read.status != formats::ReadStatus::ok
                                    ? read.why
                                    : std::string("it is longer than a tape block holds");
        if (auto stop = convert::broken_file(console, broken, image_path, line, file, why)) {
            return std::move(*stop);
        }
        return EntryResult::skipped;
    }
    // The length was checked above, so the file always has a frame.
    const std::optional<tape::FileFrame> frame =
        tape::frame_tape_file(read.file.header, read.file.flag, read.pieces);
    return convert::write_tape_file(tape, *frame, read.pieces) ? EntryResult::written
                                                               : EntryResult::write_error;
}

// Writes every file of the directory to the tape. Files before a broken one are kept, and with
// --keep-going every whole one after it too; after a failed write the tape stays as it was.
std::optional<Failure> extract(const formats::DiskImage& disk, convert::TapeOutput& tape,
                               const std::string& image_path, const std::string& tape_path,
                               bool keep_going, const Console& console) {
    convert::Extraction walked;
    convert::BrokenFiles broken{keep_going};
    disk.visit_entries({.directory = {}, .erased = true}, [&](const formats::Entry& entry) {
        auto result = extract_entry(disk, entry, image_path, broken, tape, console);
        if (auto* stop = std::get_if<Failure>(&result)) {
            walked.stop = std::move(*stop);
            return false;
        }
        if (std::get<EntryResult>(result) == EntryResult::write_error) {
            walked.written = false;
            return false;
        }
        return true;
    });
    if (!walked.stop) {
        walked.stop = convert::passed_over(broken, image_path);
    }
    if (auto failed = convert::finish_tape(tape, std::move(walked), tape_path)) {
        return failed;
    }
    console.progress << "Finished successfull.\n";
    return std::nullopt;
}

// Runs once the command line is known to be right; what failed the run, or nothing.
std::optional<Failure> unreel(FileSystem& fs, const std::string& image_path,
                              const std::string& tape_path, bool keep_going,
                              std::ostream& standard_output, const Console& console) {
    if (auto refused = convert::refuse_number_as_tape(fs, tape_path)) {
        return refused;
    }
    if (auto refused = convert::refuse_tape_that_is_image(fs, tape_path, image_path, false)) {
        return refused;
    }
    FileRead file = fs.read(image_path, d80::kReadCapacity, true);
    if (file.status != ReadStatus::ok) {
        return file_failure(
            kExitCannotOpen,
            strprintf("Can't open input D80 image file '%s'!\n", image_path.c_str()), image_path,
            failure_reason(file.error, file.reason));
    }
    // The read stops at the capacity: only a shorter file is known whole and can be measured.
    if (file.bytes.size() < d80::kReadCapacity) {
        warn_if_image_cut(console.err, console.program, image_path, file.bytes.size(),
                          d80::whole_image_size(file.bytes));
    }
    d80::D80Image image = d80::load_d80_image(std::move(file.bytes), d80::kReadCapacity);
    switch (d80::check_d80_for_reading(image)) {
    case formats::Opening::not_image:
        return convert::refused_as_other_kind(
            convert::not_d80(image_path), image_path,
            convert::other_kind(std::span(image.bytes).first(image.held), convert::kD80Kind),
            convert::kD80Kind);
    case formats::Opening::unsupported:
        return convert::d80_unsupported(image_path);
    case formats::Opening::usable:
    case formats::Opening::damaged: // never given: damage is the checker's to judge
        break;
    }
    convert::TapeOutput tape;
    if (auto refused =
            convert::open_tape_for_append(fs, tape_path, console, standard_output, tape)) {
        return refused;
    }
    return extract(*d80::disk_image(std::move(image)), tape, image_path, tape_path, keep_going,
                   console);
}

} // namespace

int run_unreel(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    const std::string program = invocation_name(args, "unreel");
    const ProgramTexts texts{
        "UNREEL 1.3 stable\n",
        "Usage: " + program +
            " [OPTION]... IMAGE TAPE [p|P]\n"
            "Appends every file of IMAGE, a D80 disk image, to TAPE (- for standard output). A\n"
            "new TAPE is a TZX tape when its name ends in .tzx, a TAP tape otherwise; an existing\n"
            "one keeps its format. p or P waits for ENTER at the end.\n"
            "\n" +
            std::string(kTapeProgramOptionsHelp) + std::string(kStrictOptionHelp) +
            std::string(convert::kKeepGoingOptionHelp) +
            "\n"
            "Exit status: 0 done, 1 wrong command line, 2 the image cannot be read, 3 not a D80\n"
            "image or not a whole tape, 4 a D80 image of another geometry, 5 a disk error (with\n"
            "--keep-going: a broken file skipped), 6 the tape cannot be written, 8 with --strict:\n"
            "done, but a file was not kept as it was.\n",
        "Syntax: unreel <d80file.d80> <tapfile.tap> [p/P]\n"
        "        [p/P] - PAUSE\n"};
    static constexpr OptionSpec kOptions[] = {
        kQuietOption, kStrictOption, convert::kKeepGoingOption, kHelpOption, kVersionOption};
    const PausedProgram unreel_program{texts, kOptions, convert::kNoMemoryMessage, "unreel"};
    return run_two_paths_with_pause(unreel_program, true, args, io, fs,
                                    [&](const ParsedArguments& parsed, const Console& console) {
                                        return unreel(fs, parsed.operands[0], parsed.operands[1],
                                                      given(parsed, convert::kKeepGoingOption),
                                                      io.out, console);
                                    });
}

} // namespace reel
