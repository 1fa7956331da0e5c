#include "programs/unvault/unvault.hpp"

#include "common/bytes.hpp"
#include "common/exit_codes.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "mb02/layout.hpp"
#include "programs/reelkit/converter.hpp"
#include "programs/unvault/entry_blocks.hpp"
#include "tape/tape.hpp"

#include <cerrno>
#include <istream>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <variant>

namespace reel {

namespace {

constexpr const char* kBanner = "UNVAULT 1.0 stable\n";
constexpr const char* kUsage =
    "Syntax: unvault <mbdfile.mbd> [number of directory] <tapfile.tap> [p/P]\n"
    "        [p/P] - PAUSE\n";

struct CommandLine {
    std::string image;
    std::optional<std::uint8_t> directory; // every directory when not given
    std::string tape;
    bool pause = false;
};

enum class CommandLineError { usage, directory };

bool is_pause(const std::string& arg) {
    return arg == "P" || arg == "p";
}

// `unvault IMAGE [DIRECTORY] TAPE [p/P]`: with three arguments, a last one of exactly "p" or
// "P" is the pause, so a tape called p must be given as ./p.
std::variant<CommandLine, CommandLineError>
parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    const std::size_t count = args.empty() ? 0 : args.size() - 1;
    const bool pause = (count == 3 && is_pause(args[3])) || count == 4;
    const bool with_directory = count == 4 || (count == 3 && !pause);
    if (count < 2 || count > 4 || (count == 4 && !is_pause(args[4]))) {
        return CommandLineError::usage;
    }
    line.image = args[1];
    line.pause = pause;
    line.tape = args[with_directory ? 3 : 2];
    if (with_directory) {
        line.directory = parse_directory_number(args[2]);
        if (!line.directory) {
            return CommandLineError::directory;
        }
    }
    return line;
}

// --- The image ---
//
// A readable image: an MB-02 image by its boot sector whose layout can be used, and the
// directories a run extracts, each as the chain of its sectors.

enum class ImageVerdict { usable, cannot_open, not_mb02, unsupported, damaged };

struct Directory {
    std::uint8_t number = 0;
    std::vector<std::uint32_t> sectors;
};

struct Volume {
    Mb02Image image;
    Mb02Layout layout;
};

struct OpenedImage {
    ImageVerdict verdict = ImageVerdict::cannot_open;
    std::string why; // for a damaged image
    Volume volume;
};

OpenedImage open_image(const std::string& path) {
    OpenedImage opened;
    // One byte more than the largest image, so that a longer file shows.
    FilePrefix file = read_file_prefix(path, std::size_t{kMb02MaxSectors} * kMb02SectorSize + 1);
    if (file.status != ReadStatus::ok) {
        return opened;
    }
    const ByteBuffer& bytes = file.bytes;
    if (bytes.size() < 96 || bytes[0] != 0x18 || bytes[3] != 2) {
        opened.verdict = ImageVerdict::not_mb02;
        return opened;
    }
    const Mb02BootSector boot = decode_boot_sector(bytes);
    const auto sectors = mb02_sector_count(boot.tracks, boot.sectors_per_track, boot.sides);
    if (!sectors) {
        opened.verdict = ImageVerdict::unsupported;
        return opened;
    }
    opened.verdict = ImageVerdict::damaged;
    // The converters' large images hold 16 sectors beyond their geometry.
    const bool large = boot.tracks == 127 && boot.sectors_per_track == 8 && boot.sides == 2;
    const std::size_t expected = large ? 2048 : *sectors;
    if (bytes.size() != expected * kMb02SectorSize) {
        opened.why = strprintf("%zu bytes long where its geometry gives %zu", bytes.size(),
                               expected * kMb02SectorSize);
        return opened;
    }
    Mb02Layout layout;
    layout.fat_sectors = boot.fat_sectors;
    layout.first_fat = boot.first_fat;
    layout.second_fat = boot.second_fat;
    layout.root_sector = boot.root_sector;
    if (!mb02_layout_fits(layout, expected)) {
        opened.why = "its FAT copies or root sector lie outside it or overlap";
        return opened;
    }
    opened.verdict = ImageVerdict::usable;
    opened.volume.image.bytes = std::move(file.bytes);
    opened.volume.layout = layout;
    return opened;
}

// The directory's sectors, or why they cannot be read.
std::variant<Directory, std::string> read_directory(const Volume& volume, std::uint8_t number) {
    const auto root = volume.image.sector(volume.layout.root_sector);
    const Mb02RootSlot slot = decode_root_slot(root, number);
    Chain chain = follow_chain(volume.image, volume.layout, slot.first_sector());
    if (chain.status != ChainStatus::ok) {
        return strprintf("the sector chain of directory %u is broken", number);
    }
    return Directory{number, std::move(chain.sectors)};
}

bool directory_exists(const Volume& volume, std::uint8_t number) {
    return decode_root_slot(volume.image.sector(volume.layout.root_sector), number).exists();
}

// The file's bytes as runs of the image's sectors, or nothing when its chain cannot give
// exactly `length` bytes.
std::optional<std::vector<std::span<const std::uint8_t>>>
file_pieces(const Volume& volume, std::uint32_t first, std::uint32_t length) {
    std::vector<std::span<const std::uint8_t>> pieces;
    if (length == 0) {
        return pieces;
    }
    const Chain chain = follow_chain(volume.image, volume.layout, first);
    if (chain.status != ChainStatus::ok) {
        return std::nullopt;
    }
    const auto fat = fat_copy(volume.image, volume.layout.first_fat, volume.layout);
    std::uint32_t left = length;
    for (const std::uint32_t sector : chain.sectors) {
        const std::uint16_t word = fat_word(fat, sector);
        const bool last = !fat_continues(word);
        if (fat_is_free(word) || (last && (word & 0x7FFF) > kMb02SectorSize) ||
            (word & 0xFF00) == 0xFF00) {
            return std::nullopt;
        }
        const std::uint32_t take = std::min<std::uint32_t>(left, kMb02SectorSize);
        if (take > 0) {
            pieces.push_back(volume.image.sector(sector).first(take));
        }
        left -= take;
    }
    if (left > 0) {
        return std::nullopt;
    }
    return pieces;
}

// --- The tape ---

// Where the blocks go. A tape file is rebuilt beside itself, its old bytes and then the new
// blocks, and put in place only once the run is over. A device or pipe takes them directly.
struct TapeTarget {
    std::optional<FileReplacement> replacement;
    TapeWriter writer;
};

bool open_tape(TapeTarget& tape, const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        return open_tape_for_append(tape.writer, path);
    }
    tape.replacement.emplace(FileReplacement::begin(path, true));
    if (tape.replacement->status().status != ReplaceStatus::ok) {
        return false;
    }
    tape.writer.fd = ::dup(tape.replacement->fd());
    tape.writer.length = tape.replacement->initial_length();
    return tape.writer.fd >= 0;
}

bool finish_tape(TapeTarget& tape) {
    if (tape.replacement) {
        return close_tape(tape.writer) && tape.replacement->commit().status == ReplaceStatus::ok;
    }
    if (::fdatasync(tape.writer.fd) != 0 && errno != EINVAL && errno != EROFS) {
        return false;
    }
    return close_tape(tape.writer);
}

// --- The extraction ---

enum class Outcome { done, skipped, disk_error, write_error };

Outcome extract_entry(const Volume& volume, std::span<const std::uint8_t> entry, TapeWriter& tape,
                      std::ostream& out) {
    const EntryBlocks blocks = entry_blocks(entry);
    if (blocks.fate == EntryFate::none) {
        return Outcome::done;
    }
    out << "Processing >>> " << display_name(entry);
    if (blocks.fate == EntryFate::skipped) {
        out << " - SKIPED (" << blocks.why << ")\n";
        return Outcome::skipped;
    }
    out << strprintf(" - %u bytes\n", read_le32(entry.data() + 24));
    if (!blocks.has_body) {
        return write_header_block(tape, *blocks.header) ? Outcome::done : Outcome::write_error;
    }
    const auto pieces = file_pieces(volume, blocks.first_sector, blocks.length);
    if (!pieces) {
        out << "Disk error!!!\n";
        return Outcome::disk_error;
    }
    return write_tape_file(tape, blocks.header, blocks.flag, *pieces) ? Outcome::done
                                                                      : Outcome::write_error;
}

// Extracts the directories in order; stops at a disk error or a failed write.
Outcome extract(const Volume& volume, const std::vector<Directory>& directories, bool announce,
                TapeWriter& tape, std::ostream& out) {
    Outcome result = Outcome::done;
    for (const Directory& directory : directories) {
        if (announce) {
            const auto header =
                volume.image.sector(directory.sectors.front()).first(kMb02EntrySize);
            out << strprintf("Directory %u: ", directory.number) << display_name(header) << "\n";
        }
        for (const std::uint32_t sector : directory.sectors) {
            const auto bytes = volume.image.sector(sector);
            for (std::size_t i = 0; i < kMb02EntriesPerSector; ++i) {
                const Outcome outcome = extract_entry(
                    volume, bytes.subspan(i * kMb02EntrySize, kMb02EntrySize), tape, out);
                if (outcome == Outcome::disk_error || outcome == Outcome::write_error) {
                    return outcome;
                }
                if (outcome == Outcome::skipped) {
                    result = Outcome::skipped;
                }
            }
        }
    }
    return result;
}

int unvault(const CommandLine& line, std::ostream& out, std::ostream& err) {
    const char* image_path = line.image.c_str();
    OpenedImage opened = open_image(line.image);
    switch (opened.verdict) {
    case ImageVerdict::cannot_open:
        out << strprintf("Can't open input MB-02 image file '%s'!\n", image_path);
        return kExitCannotOpen;
    case ImageVerdict::not_mb02:
        out << strprintf("'%s' is not MB-02 disk image!\n", image_path);
        return kExitNotImage;
    case ImageVerdict::unsupported:
        out << strprintf("Existing MB-02 image in '%s' is not supported!\n", image_path);
        return kExitUnsupported;
    case ImageVerdict::damaged:
        out << strprintf("'%s' is damaged MB-02 disk image!\n", image_path);
        err << "unvault: " << line.image << ": " << opened.why << "\n";
        return kExitNotImage;
    case ImageVerdict::usable:
        break;
    }
    const Volume& volume = opened.volume;

    // Every directory to extract is read before the tape is touched.
    std::vector<Directory> directories;
    for (unsigned number = 0; number < kMb02RootSlots; ++number) {
        if ((line.directory && number != *line.directory) ||
            !directory_exists(volume, static_cast<std::uint8_t>(number))) {
            continue;
        }
        auto directory = read_directory(volume, static_cast<std::uint8_t>(number));
        if (auto* why = std::get_if<std::string>(&directory)) {
            out << strprintf("'%s' is damaged MB-02 disk image!\n", image_path);
            err << "unvault: " << line.image << ": " << *why << "\n";
            return kExitNotImage;
        }
        directories.push_back(std::move(std::get<Directory>(directory)));
    }
    if (line.directory && directories.empty()) {
        out << strprintf("Directory %u not found!\n", *line.directory);
        return kExitNotImage;
    }

    TapeTarget tape;
    if (!open_tape(tape, line.tape)) {
        out << strprintf("Can't create TAP file '%s'!\n", line.tape.c_str());
        return kExitCannotWrite;
    }
    const Outcome outcome = extract(volume, directories, !line.directory, tape.writer, out);
    if (outcome == Outcome::write_error || !finish_tape(tape)) {
        out << strprintf("Can't create TAP file '%s'!\n", line.tape.c_str());
        return kExitCannotWrite;
    }
    if (outcome != Outcome::done) {
        return kExitStopped;
    }
    out << "Finished successfull.\n";
    return kExitOk;
}

} // namespace

int run_unvault(const std::vector<std::string>& args, Streams io) {
    std::ostream& out = io.out;
    if (args.size() == 2 && (args[1] == "-h" || args[1] == "--help" || args[1] == "--version")) {
        out << kBanner;
        if (args[1] != "--version") {
            out << "\n" << kUsage;
        }
        out.flush();
        return kExitOk;
    }
    out << kBanner << "\n";
    const auto parsed = parse_command_line(args);
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
        out << (*error == CommandLineError::usage ? kUsage : "Wrong number of directory!!!\n");
        out.flush();
        return kExitUsage;
    }
    const CommandLine& line = std::get<CommandLine>(parsed);
    return finish_with_pause(io, line.pause, unvault(line, out, io.err));
}

} // namespace reel
