// unvault: the files of an MB-02 image's directories appended to a tape.
#include "programs/unvault/unvault.hpp"

#include "common/bytes.hpp"
#include "common/exit_codes.hpp"
#include "common/file_system.hpp"
#include "common/program.hpp"
#include "common/text.hpp"
#include "convert/mb02_disk.hpp"
#include "convert/tape_output.hpp"
#include "convert/tape_to_disk.hpp"
#include "formats/disk_image.hpp"
#include "formats/registry.hpp"
#include "mb02/rules.hpp"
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

constexpr const char* kUsage =
    "Syntax: unvault <mbdfile.mbd> [number of directory] <tapfile.tap> [p/P]\n"
    "        [p/P] - PAUSE\n";

ProgramTexts unvault_texts(const std::string& program) {
    return {"UNVAULT 1.0 stable\n",
            "Usage: " + program +
                " [OPTION]... IMAGE [DIRECTORY] TAPE [p|P]\n"
                "Appends the files of directory DIRECTORY (0 to 255) of IMAGE, an MB-02 disk\n"
                "image, or of every directory, to TAPE (- for standard output). A new TAPE is a\n"
                "TZX tape when its name ends in .tzx, a TAP tape otherwise; an existing one keeps\n"
                "its format. p or P waits for ENTER at the end.\n"
                "\n" +
                std::string(kTapeProgramOptionsHelp) + std::string(kStrictOptionHelp) +
                std::string(convert::kKeepGoingOptionHelp) +
                "\n"
                "Exit status: 0 done, 1 wrong command line, 2 the image cannot be read, 3 not an\n"
                "MB-02 image (a D80 image included), a damaged one, no such directory or not a\n"
                "whole tape, 5 a file skipped or a disk error, 6 the tape cannot be written,\n"
                "8 with --strict: done, but a file was not kept as it was.\n",
            kUsage};
}

struct CommandLine {
    std::string image;
    std::optional<std::uint8_t> directory; // every directory when not given
    std::string tape;
    bool pause = false;
    bool keep_going = false;
};

// What is wrong with a command line: nothing, its shape, or the directory number.
enum class CommandLineError { usage, directory };

bool is_pause(const std::string& arg) {
    return arg == "P" || arg == "p";
}

// `IMAGE [DIRECTORY] TAPE [p/P]`: with three operands, a last one of exactly "p" or "P" is the
// pause, so a tape called p must be given as ./p.
std::variant<CommandLine, CommandLineError>
parse_command_line(const std::vector<std::string>& operands) {
    CommandLine line;
    const std::size_t count = operands.size();
    const bool pause = (count == 3 && is_pause(operands[2])) || count == 4;
    const bool with_directory = count == 4 || (count == 3 && !pause);
    if (count < 2 || count > 4 || (count == 4 && !is_pause(operands[3]))) {
        return CommandLineError::usage;
    }
    line.image = operands[0];
    line.pause = pause;
    line.tape = operands[with_directory ? 2 : 1];
    if (with_directory) {
        line.directory = convert::parse_directory_number(operands[1]);
        if (!line.directory) {
            return CommandLineError::directory;
        }
    }
    return line;
}

// --- The image ---

// Every directory the run reads claims its places first, then every file its own; a file that
// reaches a place another one holds is skipped, so that no sector is written twice and the
// tape never holds more than the image does.
class Claims {
public:
    static constexpr std::int32_t kNone = -1;

    // Who holds a claimed place: a directory (entry -1) or an entry of one.
    struct Holder {
        unsigned directory;
        int entry;
    };

    // What claiming `places` for a new holder met, in their order: nothing (all are claimed
    // now), the first place the holder passed twice (a loop: the places after it are no more
    // its own than those before), or the first one another holder had.
    struct Met {
        std::optional<std::uint32_t> again;
        std::optional<std::uint32_t> other;
        std::int32_t other_holder = kNone;
        std::size_t claimed = 0; // the places claimed before either
    };
    Met claim(std::span<const std::uint32_t> places, const Holder& holder) {
        const auto owner = static_cast<std::int32_t>(holders_.size());
        holders_.push_back(holder);
        Met met;
        for (const std::uint32_t place : places) {
            if (place >= owners_.size()) {
                owners_.resize(std::size_t{place} + 1, kNone);
            }
            const std::int32_t had = owners_[place];
            if (had == owner) {
                met.again = place;
                break;
            }
            if (had != kNone) {
                met.other = place;
                met.other_holder = had;
                break;
            }
            owners_[place] = owner;
            ++met.claimed;
        }
        return met;
    }

    std::string holder_text(std::int32_t owner) const {
        const Holder& h = holders_[static_cast<std::size_t>(owner)];
        return h.entry < 0 ? strprintf("directory %u", h.directory)
                           : strprintf("entry %d of directory %u", h.entry, h.directory);
    }

private:
    std::vector<std::int32_t> owners_;
    std::vector<Holder> holders_;
};

// --- The extraction ---

// What one entry came to; a disk error is a Failure.
enum class Outcome { done, skipped, write_error };

// The name a line shows: without trailing spaces or zero bytes, escaped for a terminal.
std::string shown_name(const formats::FileName& name, const Console& console) {
    return name_for_console(name.trimmed(), console.escape_names);
}

std::variant<Outcome, Failure> extract_entry(const formats::DiskImage& disk,
                                             const formats::Entry& entry, const std::string& image,
                                             Claims& claims, convert::BrokenFiles& broken,
                                             convert::TapeOutput& tape, const Console& console) {
    const formats::ReadResult read = disk.read(entry, {.tape_files_only = true, .in_place = true});
    if (read.status == formats::ReadStatus::no_file) {
        return Outcome::done;
    }
    const formats::SpectrumFile& file = read.file;
    const auto directory = static_cast<unsigned>(entry.directory);
    // Made only when a line needs it: a full image has thousands of entries.
    const auto named = [&] {
        return strprintf("directory %u entry %zu \"", directory, entry.number) +
               shown_name(entry.name, console) + "\"";
    };
    if (file.header && file.has_data() && file.header->data_length != entry.length) {
        // The blocks go out as stored, so the tape's header and data block disagree as the
        // entry does; verifying that tape reports it again.
        console.err << console.program << ": warning: " << image << ": " << named()
                    << strprintf(": its header announces %u bytes but the file holds %u; the "
                                 "tape gets both as stored\n",
                                 unsigned{file.header->data_length},
                                 static_cast<unsigned>(entry.length));
    }
    std::string line = "Processing >>> " + shown_name(entry.name, console);
    const auto skip = [&](const std::string& why) {
        // A skipped entry fails the run: quiet, its line is the message that says so.
        (console.quiet ? console.messages : console.progress)
            << line << " - SKIPED (" << why << ")\n";
        return Outcome::skipped;
    };
    if (read.status == formats::ReadStatus::not_a_file) {
        return skip(read.why);
    }
    const Claims::Met met = claims.claim(read.places, {directory, static_cast<int>(entry.number)});
    if (met.other && !met.again) {
        return skip(strprintf("its chain reaches sector %u, which %s holds", *met.other,
                              claims.holder_text(met.other_holder).c_str()));
    }
    line += strprintf(" - %u bytes\n", static_cast<unsigned>(entry.length));
    console.progress << line;
    if (read.status != formats::ReadStatus::ok) {
        if (auto stop = convert::broken_file(console, broken, image, line, named(), read.why)) {
            return std::move(*stop);
        }
        return Outcome::done;
    }
    // Entries too long for one block were skipped above, so the file always has a frame.
    const std::optional<tape::FileFrame> frame =
        tape::frame_tape_file(file.header, file.flag, read.pieces);
    return convert::write_tape_file(tape, *frame, read.pieces) ? Outcome::done
                                                               : Outcome::write_error;
}

// Extracts the directories in order; stops at a disk error or a failed write.
convert::Extraction extract(const formats::DiskImage& disk, const std::string& image,
                            const std::vector<formats::Directory>& directories, bool announce,
                            Claims& claims, convert::BrokenFiles& broken, convert::TapeOutput& tape,
                            const Console& console) {
    bool skipped = false;
    for (const formats::Directory& directory : directories) {
        if (announce) {
            console.progress << strprintf("Directory %d: ", directory.number)
                             << shown_name(directory.first_name, console) << "\n";
        }
        std::optional<convert::Extraction> stopped;
        disk.visit_entries({.directory = directory.number}, [&](const formats::Entry& entry) {
            // A damaged directory that the run keeps going past gives only the entries of the
            // sectors it could claim.
            if (std::ranges::find(directory.places, entry.offset / mb02::kSectorSize) ==
                directory.places.end()) {
                return true;
            }
            auto outcome = extract_entry(disk, entry, image, claims, broken, tape, console);
            if (auto* broken = std::get_if<Failure>(&outcome)) {
                stopped = convert::Extraction{std::move(*broken), true};
            } else if (std::get<Outcome>(outcome) == Outcome::write_error) {
                stopped = convert::Extraction{std::nullopt, false};
            } else {
                skipped = skipped || std::get<Outcome>(outcome) == Outcome::skipped;
            }
            return !stopped;
        });
        if (stopped) {
            return std::move(*stopped);
        }
    }
    // Each skipped file said so on its own line.
    if (auto passed = convert::passed_over(broken, image)) {
        return {std::move(passed), true};
    }
    return {skipped ? std::optional(Failure{kExitStopped, "", {}}) : std::nullopt, true};
}

// The image, and the directories to extract with their places claimed; why not when the image
// or a directory cannot be read.
struct Opened {
    std::unique_ptr<formats::DiskImage> disk;
    std::vector<formats::Directory> directories;
};

std::variant<Opened, Failure> read_directories(FileSystem& fs, const CommandLine& line,
                                               const Console& console, Claims& claims,
                                               convert::BrokenFiles& broken) {
    const char* image_path = line.image.c_str();
    const formats::DiskFormat& mb02 = *formats::format(formats::FormatId::mb02).disk;
    // One byte more than the largest image, so that a longer file shows.
    FileRead file = fs.read(line.image, mb02.largest_image() + 1);
    if (file.status != ReadStatus::ok) {
        return file_failure(kExitCannotOpen,
                            strprintf("Can't open input MB-02 image file '%s'!\n", image_path),
                            line.image, failure_reason(file.error, file.reason));
    }
    warn_if_image_cut(console.err, console.program, line.image, file.bytes.size(),
                      mb02::whole_image_size(file.bytes));
    const auto found = convert::other_kind(file.bytes, convert::kMb02Kind);
    Failure damaged{
        kExitNotImage, strprintf("'%s' is damaged MB-02 disk image!\n", image_path), {}};
    formats::Opened opened = mb02.open(std::move(file.bytes));
    switch (opened.verdict) {
    case formats::Opening::not_image:
        return convert::refused_as_other_kind(
            {kExitNotImage, strprintf("'%s' is not MB-02 disk image!\n", image_path), {}},
            line.image, found, convert::kMb02Kind);
    case formats::Opening::unsupported:
        return Failure{kExitUnsupported,
                       strprintf("Existing MB-02 image in '%s' is not supported!\n", image_path),
                       {}};
    case formats::Opening::damaged:
        return damaged;
    case formats::Opening::usable:
        break;
    }
    Opened result{std::move(opened.image), {}};
    for (formats::Directory& directory : result.disk->directories()) {
        if (line.directory && directory.number != *line.directory) {
            continue;
        }
        const auto number = static_cast<unsigned>(directory.number);
        const Claims::Met met = claims.claim(directory.places, {number, -1});
        std::string why = directory.broken;
        if (met.again) {
            why = "loops";
        } else if (met.other) {
            why = "reaches a sector another directory holds";
        }
        if (!why.empty()) {
            const std::string text = strprintf("the chain of directory %u %s", number, why.c_str());
            if (!convert::pass_over_damage(console, broken, line.image,
                                           text + "; the entries before that are taken")) {
                damaged.details.push_back(strprintf("'%s': ", image_path) + text);
                return damaged;
            }
            directory.places.resize(std::min(directory.places.size(), met.claimed));
        }
        result.directories.push_back(std::move(directory));
    }
    if (line.directory && result.directories.empty()) {
        return Failure{kExitNotImage, strprintf("Directory %u not found!\n", *line.directory), {}};
    }
    return result;
}

std::optional<Failure> unvault(FileSystem& fs, const CommandLine& line,
                               std::ostream& standard_output, const Console& console) {
    if (auto refused = convert::refuse_number_as_tape(fs, line.tape)) {
        return refused;
    }
    if (auto refused = convert::refuse_tape_that_is_image(fs, line.tape, line.image, false)) {
        return refused;
    }
    Claims claims;
    convert::BrokenFiles broken{line.keep_going};
    // Every directory to extract is read before the tape is touched.
    const auto opened = read_directories(fs, line, console, claims, broken);
    if (const Failure* refused = std::get_if<Failure>(&opened)) {
        return *refused;
    }
    const Opened& image = std::get<Opened>(opened);

    convert::TapeOutput tape;
    if (auto refused =
            convert::open_tape_for_append(fs, line.tape, console, standard_output, tape)) {
        return refused;
    }
    convert::Extraction walked = extract(*image.disk, line.image, image.directories,
                                         !line.directory, claims, broken, tape, console);
    if (auto failed = convert::finish_tape(tape, std::move(walked), line.tape)) {
        return failed;
    }
    console.progress << "Finished successfull.\n";
    return std::nullopt;
}

} // namespace

int run_unvault(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    const ProgramTexts texts = unvault_texts(invocation_name(args, "unvault"));
    static constexpr OptionSpec kOptions[] = {
        kQuietOption, kStrictOption, convert::kKeepGoingOption, kHelpOption, kVersionOption};
    const PausedProgram unvault_program{texts, kOptions, convert::kNoMemoryMessage, "unvault"};
    std::optional<CommandLine> line;
    const auto shape = [&](const std::vector<std::string>& operands) {
        OperandShape result;
        const auto parsed = parse_command_line(operands);
        if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
            result.wrong = *error == CommandLineError::usage
                               ? WrongOperands{kUsage, ""}
                               : WrongOperands{"Wrong number of directory!!!\n",
                                               convert::directory_number_refusal(operands[1])};
            return result;
        }
        line = std::get<CommandLine>(parsed);
        result.tape_output = line->tape;
        result.pause = line->pause;
        return result;
    };
    return run_paused_program(unvault_program, args, io, fs, shape,
                              [&](const ParsedArguments& parsed, const Console& console) {
                                  line->keep_going = given(parsed, convert::kKeepGoingOption);
                                  return unvault(fs, *line, io.out, console);
                              });
}

} // namespace reel
