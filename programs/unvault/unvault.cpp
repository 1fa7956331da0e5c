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
#include "mb02/tape_files.hpp"
#include "mb02/volume.hpp"
#include "tape/tape.hpp"

#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <utility>
#include <variant>

namespace reel {

using mb02::display_name;
using mb02::EntryFate;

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
                std::string(kTapeProgramOptionsHelp) +
                "\n"
                "Exit status: 0 done, 1 wrong command line, 2 the image cannot be read, 3 not an\n"
                "MB-02 image (a D80 image included), a damaged one, no such directory or not a\n"
                "whole tape, 5 a file skipped or a disk error, 6 the tape cannot be written.\n",
            kUsage};
}

struct CommandLine {
    std::string image;
    std::optional<std::uint8_t> directory; // every directory when not given
    std::string tape;
    bool pause = false;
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

struct Directory {
    std::uint8_t number = 0;
    std::vector<std::uint32_t> sectors;
};

// Every chain the run walks, directories first, claims its sectors; a chain that reaches a
// sector another one holds is broken, so that no sector is written twice and the tape never
// holds more than the image does.
struct Claims {
    explicit Claims(const mb02::Volume& volume) : sectors(volume.limit) {}

    // Who holds a claimed sector: a directory (entry -1) or an entry of one.
    struct Holder {
        unsigned directory;
        int entry;
    };
    mb02::SectorOwners sectors;
    std::vector<Holder> holders;

    std::int32_t next(const Holder& holder) {
        holders.push_back(holder);
        return static_cast<std::int32_t>(holders.size() - 1);
    }
    std::string holder_text(std::int32_t owner) const {
        const Holder& h = holders[static_cast<std::size_t>(owner)];
        return h.entry < 0 ? strprintf("directory %u", h.directory)
                           : strprintf("entry %d of directory %u", h.entry, h.directory);
    }
};

// Why a chain cannot be read, for a user.
const char* chain_fault_text(mb02::ChainFault fault) {
    switch (fault) {
    case mb02::ChainFault::none:
        break;
    case mb02::ChainFault::out_of_range:
        return "names a sector outside the image";
    case mb02::ChainFault::reserved:
        return "names the boot sector, a FAT sector or the root sector";
    case mb02::ChainFault::free_sector:
        return "reaches a free sector";
    case mb02::ChainFault::loop:
        return "loops";
    case mb02::ChainFault::system_word:
        return "meets a FAT word of 0xFF00 or above";
    case mb02::ChainFault::count_too_big:
        return "ends in a sector claiming more than 1024 bytes";
    case mb02::ChainFault::bad_end:
        return "ends in a sector claiming no bytes";
    case mb02::ChainFault::too_short:
        return "is too short";
    case mb02::ChainFault::cross_link:
        return "reaches a sector another directory holds";
    }
    return "is sound";
}

// The file's bytes as runs of the image's sectors, or the fault of its chain when it cannot give
// `length` bytes of its own: the whole chain is walked, so a fault after the last byte counts
// too.
struct Pieces {
    std::vector<std::span<const std::uint8_t>> runs;
    mb02::ChainRead chain;
};

Pieces file_pieces(const mb02::Volume& volume, std::uint32_t first, std::uint32_t length,
                   Claims& claims, std::int32_t owner) {
    Pieces pieces;
    if (length == 0) {
        return pieces;
    }
    pieces.chain = mb02::read_chain(volume, first, length, &claims.sectors, owner);
    if (pieces.chain.fault != mb02::ChainFault::none) {
        return pieces;
    }
    std::uint32_t left = length;
    for (std::size_t i = 0; left > 0; ++i) {
        const std::uint32_t take = std::min<std::uint32_t>(left, mb02::kSectorSize);
        pieces.runs.push_back(volume.image.sector(pieces.chain.sectors[i]).first(take));
        left -= take;
    }
    return pieces;
}

// --- The extraction ---

// What one entry came to; a disk error is a Failure.
enum class Outcome { done, skipped, write_error };

// The name a line shows, escaped for a terminal.
std::string shown_name(std::span<const std::uint8_t> entry, const Console& console) {
    const std::string name = display_name(entry);
    return name_for_console(
        std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()),
        console.escape_names);
}

// Where an entry sits, for the warnings that name it.
struct EntryPlace {
    const std::string& image;
    unsigned directory;
    std::size_t index; // numbered within the directory as reelinfo numbers it
};

std::variant<Outcome, Failure> extract_entry(const mb02::Volume& volume,
                                             std::span<const std::uint8_t> entry,
                                             const EntryPlace& place, Claims& claims,
                                             convert::TapeOutput& tape, const Console& console) {
    const mb02::EntryTapeFile blocks = mb02::entry_tape_file(entry);
    const formats::SpectrumFile& file = blocks.file;
    if (blocks.fate == EntryFate::none) {
        return Outcome::done;
    }
    if (file.header && file.has_data() && file.header->data_length != blocks.length) {
        // The blocks go out as stored, so the tape's header and data block disagree as the
        // entry does; verifying that tape reports it again.
        console.err << console.program << ": warning: " << place.image
                    << strprintf(": directory %u entry %zu \"", place.directory, place.index)
                    << shown_name(entry, console)
                    << strprintf("\": its header announces %u bytes but the file holds %u; the "
                                 "tape gets both as stored\n",
                                 unsigned{file.header->data_length}, blocks.length);
    }
    std::string line = "Processing >>> " + shown_name(entry, console);
    const auto skip = [&](const std::string& why) {
        // A skipped entry fails the run: quiet, its line is the message that says so.
        (console.quiet ? console.messages : console.progress)
            << line << " - SKIPED (" << why << ")\n";
        return Outcome::skipped;
    };
    if (blocks.fate == EntryFate::skipped) {
        return skip(blocks.why);
    }
    const Pieces pieces =
        file.has_data() ? file_pieces(volume, blocks.first_sector, blocks.length, claims,
                                      claims.next({place.directory, static_cast<int>(place.index)}))
                        : Pieces{};
    if (pieces.chain.fault == mb02::ChainFault::cross_link) {
        return skip(strprintf("its chain reaches sector %u, which %s holds",
                              pieces.chain.fault_sector,
                              claims.holder_text(pieces.chain.other_owner).c_str()));
    }
    line += strprintf(" - %u bytes\n", read_le32(entry.data() + 24));
    console.progress << line;
    if (pieces.chain.fault != mb02::ChainFault::none) {
        return convert::disk_error(console, line);
    }
    // Entries too long for one block were skipped above, so the file always has a frame.
    const std::optional<tape::FileFrame> frame =
        tape::frame_tape_file(file.header, file.flag, pieces.runs);
    return convert::write_tape_file(tape, *frame, pieces.runs) ? Outcome::done
                                                               : Outcome::write_error;
}

// Extracts the directories in order; stops at a disk error or a failed write.
convert::Extraction extract(const mb02::Volume& volume, const std::string& image,
                            const std::vector<Directory>& directories, bool announce,
                            Claims& claims, convert::TapeOutput& tape, const Console& console) {
    bool skipped = false;
    for (const Directory& directory : directories) {
        if (announce) {
            const auto header =
                volume.image.sector(directory.sectors.front()).first(mb02::kEntrySize);
            console.progress << strprintf("Directory %u: ", directory.number)
                             << shown_name(header, console) << "\n";
        }
        std::size_t index = 0;
        for (const std::uint32_t sector : directory.sectors) {
            const auto bytes = volume.image.sector(sector);
            for (std::size_t i = 0; i < mb02::kEntriesPerSector; ++i, ++index) {
                auto outcome =
                    extract_entry(volume, bytes.subspan(i * mb02::kEntrySize, mb02::kEntrySize),
                                  {image, directory.number, index}, claims, tape, console);
                if (auto* broken = std::get_if<Failure>(&outcome)) {
                    return {std::move(*broken), true};
                }
                if (std::get<Outcome>(outcome) == Outcome::write_error) {
                    return {std::nullopt, false};
                }
                skipped = skipped || std::get<Outcome>(outcome) == Outcome::skipped;
            }
        }
    }
    // Each skipped file said so on its own line.
    return {skipped ? std::optional(Failure{kExitStopped, "", {}}) : std::nullopt, true};
}

// The directories to extract, each as the chain of its sectors; why not when the image or a
// directory cannot be read.
std::variant<std::vector<Directory>, Failure>
read_directories(FileSystem& fs, const CommandLine& line, const Console& console,
                 mb02::Volume& volume, std::optional<Claims>& claims) {
    const char* image_path = line.image.c_str();
    // One byte more than the largest image, so that a longer file shows.
    FileRead file = fs.read(line.image, std::size_t{mb02::kMaxSectors} * mb02::kSectorSize + 1);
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
    mb02::Opened opened = mb02::open_for_reading(std::move(file.bytes));
    switch (opened.verdict) {
    case mb02::Verdict::not_mb02:
        return convert::refused_as_other_kind(
            {kExitNotImage, strprintf("'%s' is not MB-02 disk image!\n", image_path), {}},
            line.image, found, convert::kMb02Kind);
    case mb02::Verdict::unsupported:
        return Failure{kExitUnsupported,
                       strprintf("Existing MB-02 image in '%s' is not supported!\n", image_path),
                       {}};
    case mb02::Verdict::damaged:
        return damaged;
    case mb02::Verdict::usable:
        break;
    }
    volume = std::move(opened.volume);
    claims.emplace(volume);
    const auto root = volume.image.sector(volume.layout.root_sector);
    std::vector<Directory> directories;
    for (unsigned number = 0; number < mb02::kRootSlots; ++number) {
        const mb02::Mb02RootSlot slot = mb02::decode_root_slot(root, number);
        if ((line.directory && number != *line.directory) || !slot.exists()) {
            continue;
        }
        mb02::ChainRead chain = mb02::read_chain(volume, slot.first_sector(), std::nullopt,
                                                 &claims->sectors, claims->next({number, -1}));
        if (chain.fault != mb02::ChainFault::none) {
            damaged.details.push_back(strprintf("'%s': the chain of directory %u %s", image_path,
                                                number, chain_fault_text(chain.fault)));
            return damaged;
        }
        directories.push_back({static_cast<std::uint8_t>(number), std::move(chain.sectors)});
    }
    if (line.directory && directories.empty()) {
        return Failure{kExitNotImage, strprintf("Directory %u not found!\n", *line.directory), {}};
    }
    return directories;
}

std::optional<Failure> unvault(FileSystem& fs, const CommandLine& line,
                               std::ostream& standard_output, const Console& console) {
    if (auto refused = convert::refuse_number_as_tape(fs, line.tape)) {
        return refused;
    }
    if (auto refused = convert::refuse_tape_that_is_image(fs, line.tape, line.image, false)) {
        return refused;
    }
    mb02::Volume volume;
    std::optional<Claims> claims;
    // Every directory to extract is read before the tape is touched.
    const auto directories = read_directories(fs, line, console, volume, claims);
    if (const Failure* refused = std::get_if<Failure>(&directories)) {
        return *refused;
    }

    convert::TapeOutput tape;
    if (auto refused =
            convert::open_tape_for_append(fs, line.tape, console, standard_output, tape)) {
        return refused;
    }
    convert::Extraction walked =
        extract(volume, line.image, std::get<std::vector<Directory>>(directories), !line.directory,
                *claims, tape, console);
    if (auto failed = convert::finish_tape(tape, std::move(walked), line.tape)) {
        return failed;
    }
    console.progress << "Finished successfull.\n";
    return std::nullopt;
}

} // namespace

int run_unvault(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    const ProgramTexts texts = unvault_texts(invocation_name(args, "unvault"));
    static constexpr OptionSpec kOptions[] = {kQuietOption, kHelpOption, kVersionOption};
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
                              [&](const ParsedArguments&, const Console& console) {
                                  return unvault(fs, *line, io.out, console);
                              });
}

} // namespace reel
