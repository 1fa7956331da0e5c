#include "programs/unvault/unvault.hpp"

#include "common/bytes.hpp"
#include "common/exit_codes.hpp"
#include "common/file_system.hpp"
#include "common/text.hpp"
#include "mb02/layout.hpp"
#include "programs/reelkit/converter.hpp"
#include "programs/unvault/entry_blocks.hpp"
#include "tape/tape.hpp"

#include <array>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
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

OpenedImage open_image(FileSystem& fs, const std::string& path) {
    OpenedImage opened;
    // One byte more than the largest image, so that a longer file shows.
    FileRead file = fs.read(path, std::size_t{kMb02MaxSectors} * kMb02SectorSize + 1);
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

// Where a tape stops being a run of whole blocks: its length when its blocks end exactly there.
std::size_t whole_blocks_end(std::span<const std::uint8_t> tape) {
    std::size_t offset = 0;
    while (tape.size() - offset >= 2) {
        const std::size_t next = offset + 2 + read_le16(tape.data() + offset);
        if (next > tape.size()) {
            break;
        }
        offset = next;
    }
    return offset;
}

// Opens the tape for appending: a device or FIFO takes the blocks straight, a tape file is
// rebuilt beside itself (its old bytes, then the new blocks) and put in place only when the run
// is over. Only a whole tape is appended to, since blocks after a cut one, or after the bytes
// of something else, would be lost to every tape reader. The exit code of a refusal, or nothing.
std::optional<int> open_tape(FileSystem& fs, const CommandLine& line, Streams io,
                             std::unique_ptr<OutputFile>& tape) {
    const auto cannot_create = [&] {
        io.out << strprintf("Can't create TAP file '%s'!\n", line.tape.c_str());
        return kExitCannotWrite;
    };
    if (refuse_target(fs, line.tape, true) != 0) {
        return cannot_create();
    }
    ByteBuffer old_tape;
    if (fs.kind(line.tape) == FileKind::regular) {
        if (fs.same_file(line.image, line.tape)) {
            io.err << strprintf("unvault: '%s' is the disk image itself, not a tape\n",
                                line.tape.c_str());
            return kExitNotImage;
        }
        FileRead read = fs.read(line.tape, SIZE_MAX);
        if (read.status != ReadStatus::ok) {
            return cannot_create();
        }
        const std::size_t end = whole_blocks_end(read.bytes);
        if (end != read.bytes.size()) {
            io.err << strprintf("unvault: '%s' is not a whole TAP tape: it stops being one at "
                                "offset %zu\n",
                                line.tape.c_str(), end);
            return kExitNotImage;
        }
        old_tape = std::move(read.bytes);
    }
    tape = open_output(fs, line.tape);
    if (tape->status().status != ReplaceStatus::ok || !tape->write(old_tape)) {
        return cannot_create();
    }
    return std::nullopt;
}

// The bytes around a file's payload: its header block when it has one, the data block's length
// word and flag when it has a body, and that block's checksum after the payload.
struct Frame {
    std::array<std::uint8_t, 2 + 1 + tape_header_size + 1 + 3> head{};
    std::size_t head_length = 0;
    std::uint8_t checksum = 0;
};

Frame frame_of(const EntryBlocks& blocks, std::span<const std::span<const std::uint8_t>> pieces) {
    Frame frame;
    if (blocks.header) {
        write_le16(frame.head.data(), tape_header_block_length);
        const auto bytes = tape_header_bytes(*blocks.header);
        std::copy(bytes.begin(), bytes.end(), frame.head.begin() + 3);
        frame.head[3 + tape_header_size] =
            xor_checksum(std::span(frame.head).subspan(2, 1 + tape_header_size));
        frame.head_length = 3 + tape_header_size + 1;
    }
    if (blocks.has_body) {
        write_le16(frame.head.data() + frame.head_length,
                   static_cast<std::uint16_t>(blocks.length + 2));
        frame.head[frame.head_length + 2] = blocks.flag;
        frame.head_length += 3;
        frame.checksum = blocks.flag;
        for (const auto piece : pieces) {
            frame.checksum ^= xor_checksum(piece);
        }
    }
    return frame;
}

// One file's blocks in one write, the payload straight from the image's sectors.
bool write_file(OutputFile& tape, const EntryBlocks& blocks,
                std::span<const std::span<const std::uint8_t>> pieces) {
    const Frame frame = frame_of(blocks, pieces);
    std::vector<std::span<const std::uint8_t>> parts{
        std::span(frame.head).first(frame.head_length)};
    parts.insert(parts.end(), pieces.begin(), pieces.end());
    if (blocks.has_body) {
        parts.push_back(std::span(&frame.checksum, 1));
    }
    return tape.write(parts);
}

// --- The extraction ---

enum class Outcome { done, skipped, disk_error, write_error };

Outcome extract_entry(const Volume& volume, std::span<const std::uint8_t> entry, OutputFile& tape,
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
    const auto pieces = blocks.has_body ? file_pieces(volume, blocks.first_sector, blocks.length)
                                        : std::vector<std::span<const std::uint8_t>>{};
    if (!pieces) {
        out << "Disk error!!!\n";
        return Outcome::disk_error;
    }
    return write_file(tape, blocks, *pieces) ? Outcome::done : Outcome::write_error;
}

// Extracts the directories in order; stops at a disk error or a failed write.
Outcome extract(const Volume& volume, const std::vector<Directory>& directories, bool announce,
                OutputFile& tape, std::ostream& out) {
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

int unvault(FileSystem& fs, const CommandLine& line, Streams io) {
    std::ostream& out = io.out;
    std::ostream& err = io.err;
    const char* image_path = line.image.c_str();
    OpenedImage opened = open_image(fs, line.image);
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

    std::unique_ptr<OutputFile> tape;
    if (const auto refused = open_tape(fs, line, io, tape)) {
        return *refused;
    }
    const Outcome outcome = extract(volume, directories, !line.directory, *tape, out);
    if (outcome == Outcome::write_error || tape->commit().status != ReplaceStatus::ok) {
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

int run_unvault(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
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
    return finish_with_pause(io, line.pause, unvault(fs, line, io));
}

} // namespace reel
