#include "programs/unreel/unreel.hpp"

#include "common/exit_codes.hpp"
#include "common/file_system.hpp"
#include "common/text.hpp"
#include "d80/d80.hpp"
#include "mb02/volume.hpp"
#include "tape/tape.hpp"

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

namespace reel {

namespace {

enum class EntryResult { written, skipped, disk_error, write_error };

// The file's bytes exactly as its data block carries them, as runs of the image's sectors, or
// nothing when the entry and its chain cannot give a block whose length word matches its bytes.
std::optional<std::vector<std::span<const std::uint8_t>>> file_pieces(const D80Image& image,
                                                                      const D80DirEntry& entry) {
    std::vector<std::span<const std::uint8_t>> pieces;
    if (entry.length == 0) {
        return pieces;
    }
    if (entry.length > tape_max_payload ||
        d80_fat_get(image, entry.first_sector) == d80_fat_empty_file) {
        return std::nullopt;
    }
    const D80ExportStatus status =
        d80_export_file(image, entry, [&](std::span<const std::uint8_t> run) {
            pieces.push_back(run);
            return true;
        });
    if (status != D80ExportStatus::ok) {
        return std::nullopt;
    }
    return pieces;
}

// Appends one entry's blocks. The chain is read whole before anything is written, so a broken
// chain adds nothing to the tape.
EntryResult extract_entry(const D80Image& image, const D80DirEntry& entry, OutputFile& tape,
                          std::ostream& out) {
    out << "Processing >>> ";
    std::size_t name_length = 0;
    while (name_length < entry.name.size() && entry.name[name_length] != 0) {
        ++name_length;
    }
    out.write(reinterpret_cast<const char*>(entry.name.data()),
              static_cast<std::streamsize>(name_length));
    const int type = tape_type_for_letter(entry.type_letter);
    if (type == d80_not_exportable_type) {
        out << " - SKIPED\n";
        return EntryResult::skipped;
    }
    out << strprintf(".%c - %d bytes\n", entry.type_letter, entry.length);

    const auto pieces = file_pieces(image, entry);
    if (!pieces) {
        out << "Disk error!!!\n";
        return EntryResult::disk_error;
    }

    std::optional<TapeHeader> header;
    std::uint8_t flag = entry.flag;
    if (type != d80_headerless_type) {
        header.emplace();
        header->type = static_cast<std::uint8_t>(type);
        header->name = entry.name;
        pad_name_spaces(header->name);
        header->data_length = entry.length;
        header->param1 = entry.param1;
        header->param2 = entry.param2;
        flag = 0xFF;
    }
    // The length was checked above, so the file always has a frame.
    const std::optional<TapeFileFrame> frame = frame_tape_file(header, flag, *pieces);
    std::vector<std::span<const std::uint8_t>> blocks{frame->head_bytes()};
    blocks.insert(blocks.end(), pieces->begin(), pieces->end());
    blocks.push_back(std::span(&frame->checksum, 1));
    return tape.write(blocks) ? EntryResult::written : EntryResult::write_error;
}

// What a tape argument holds when it is really a disk image, recognised strictly enough that
// no tape can be taken for one: an MB-02 image whose boot sector and size agree, or a D80 image
// whose signature stands and whose size matches its geometry.
const char* disk_image_kind(const ByteBuffer& file) {
    if (mb02::open_for_reading(file).verdict == mb02::Verdict::usable) {
        return "an MB-02";
    }
    constexpr std::size_t kSignature = 204;
    if (file.size() >= kSignature + 4 &&
        std::equal(file.begin() + kSignature, file.begin() + kSignature + 4, "SDOS")) {
        const std::size_t sides = (file[177] & 0x10) != 0 ? 2 : 1;
        if (file.size() == std::size_t{file[178]} * file[179] * sides * d80_sector_size) {
            return "a D80";
        }
    }
    return nullptr;
}

// Opens the tape for appending. A device or FIFO takes the blocks straight; a tape file is
// rebuilt beside itself, its old bytes and then the new blocks, and put in place only once the
// run is over, so that it is at every moment either the old tape or the new one. Only a whole
// tape is appended to: blocks after a cut one, or after the bytes of something else, would be
// lost to every tape reader. The exit code of a refusal, or nothing.
std::optional<int> open_tape(FileSystem& fs, const std::string& image_path,
                             const std::string& tape_path, const std::string& program, Streams io,
                             std::unique_ptr<OutputFile>& tape) {
    const auto cannot_create = [&] {
        io.out << strprintf("Can't create TAP file '%s'!\n", tape_path.c_str());
        return kExitCannotWrite;
    };
    if (refuse_target(fs, tape_path, true) != 0) {
        return cannot_create();
    }
    ByteBuffer old_tape;
    if (fs.kind(tape_path) == FileKind::regular) {
        if (fs.same_file(image_path, tape_path)) {
            io.err << strprintf("%s: '%s' is the disk image itself, not a tape\n", program.c_str(),
                                tape_path.c_str());
            return kExitNotImage;
        }
        FileRead read = fs.read(tape_path, SIZE_MAX);
        if (read.status != ReadStatus::ok) {
            return cannot_create();
        }
        if (const char* kind = disk_image_kind(read.bytes)) {
            io.err << strprintf("%s: '%s' is %s disk image, not a TAP tape\n", program.c_str(),
                                tape_path.c_str(), kind);
            return kExitNotImage;
        }
        const std::size_t end = whole_blocks_end(read.bytes);
        if (end != read.bytes.size()) {
            io.err << strprintf("%s: '%s' is not a whole TAP tape: it stops being one at offset "
                                "%zu\n",
                                program.c_str(), tape_path.c_str(), end);
            return kExitNotImage;
        }
        old_tape = std::move(read.bytes);
    }
    tape = open_output(fs, tape_path);
    if (tape->status().status != ReplaceStatus::ok || !tape->write(old_tape)) {
        return cannot_create();
    }
    return std::nullopt;
}

// Writes every file of the directory to the tape; the exit code. Files before a broken one are
// kept; after a failed write the tape stays as it was.
int extract(const D80Image& image, OutputFile& tape, const std::string& tape_path,
            std::ostream& out) {
    EntryResult result = EntryResult::written;
    for (const std::size_t offset : d80_directory_slot_offsets()) {
        if (image.bytes[offset] == 0xE5) {
            continue;
        }
        const D80DirEntry entry =
            d80_entry_from_bytes(std::span<const std::uint8_t, d80_entry_size>(
                image.bytes.data() + offset, d80_entry_size));
        result = extract_entry(image, entry, tape, out);
        if (result == EntryResult::disk_error || result == EntryResult::write_error) {
            break;
        }
    }
    if (result == EntryResult::write_error || tape.commit().status != ReplaceStatus::ok) {
        out << strprintf("Can't create TAP file '%s'!\n", tape_path.c_str());
        return kExitCannotWrite;
    }
    if (result == EntryResult::disk_error) {
        return kExitStopped;
    }
    out << "Finished successfull.\n";
    return kExitOk;
}

// Runs once the command line is known to be right; returns the exit code, or nothing when the
// run must end at once (no memory for the image).
std::optional<int> unreel(FileSystem& fs, const std::string& image_path,
                          const std::string& tape_path, const std::string& program, Streams io) {
    std::ostream& out = io.out;
    FileRead file = fs.read(image_path, d80_read_capacity, true);
    if (file.status != ReadStatus::ok) {
        out << strprintf("Can't open input D80 image file '%s'!\n", image_path.c_str());
        return kExitCannotOpen;
    }
    const std::optional<D80Image> image = load_d80_image(std::move(file.bytes), d80_read_capacity);
    if (!image) {
        out << "Can't alloc memory for disk image!\n";
        return std::nullopt;
    }
    switch (check_d80_for_reading(*image)) {
    case D80Check::not_d80:
        out << strprintf("'%s' is not D80 disk image!\n", image_path.c_str());
        return kExitNotImage;
    case D80Check::unsupported:
        out << strprintf("Existing D80 image in '%s' is not supported!\n", image_path.c_str());
        return kExitUnsupported;
    case D80Check::accepted:
        break;
    }
    std::unique_ptr<OutputFile> tape;
    if (const auto refused = open_tape(fs, image_path, tape_path, program, io, tape)) {
        return refused;
    }
    return extract(*image, *tape, tape_path, out);
}

} // namespace

int run_unreel(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    std::ostream& out = io.out;
    constexpr std::string_view kVersion = "UNREEL 1.3 stable\n";
    constexpr const char* kUsage = "Syntax: unreel <d80file.d80> <tapfile.tap> [p/P]\n"
                                   "        [p/P] - PAUSE\n";
    if (answer_help_or_version(args, out, std::string(kVersion) + "\n" + kUsage, kVersion)) {
        return kExitOk;
    }
    out << kVersion << "\n";
    return run_two_paths_with_pause(args, io, kUsage, kExitUsage, kExitCannotOpen, [&] {
        return unreel(fs, args[1], args[2], invocation_name(args, "unreel"), io);
    });
}

} // namespace reel
