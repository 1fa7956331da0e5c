#include "programs/unreel/unreel.hpp"

#include "common/exit_codes.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "d80/d80.hpp"
#include "tape/tape.hpp"

#include <cerrno>
#include <istream>
#include <optional>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>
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
EntryResult extract_entry(const D80Image& image, const D80DirEntry& entry, TapeWriter& tape,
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
    return write_tape_file(tape, header, flag, *pieces) ? EntryResult::written
                                                        : EntryResult::write_error;
}

// Where the blocks go. A tape file is rebuilt beside itself, its old bytes and then the new
// blocks, and put in place only once the run is over, so that it is at every moment either the
// old tape or the new one. A device or pipe (a terminal, /dev/null) cannot be replaced and takes
// the blocks directly.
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

// Puts what was written in place; false when any of it may not have reached the file.
bool finish_tape(TapeTarget& tape) {
    if (tape.replacement) {
        return close_tape(tape.writer) && tape.replacement->commit().status == ReplaceStatus::ok;
    }
    // A device or pipe cannot be synced, which is no error; errors the file system reports
    // only later must not pass as success.
    if (::fdatasync(tape.writer.fd) != 0 && errno != EINVAL && errno != EROFS) {
        return false;
    }
    return close_tape(tape.writer);
}

// Writes every file of the directory to the tape; the exit code. Files before a broken one are
// kept; after a failed write the tape stays as it was.
int extract(const D80Image& image, TapeTarget& tape, const std::string& tape_path,
            std::ostream& out) {
    EntryResult result = EntryResult::written;
    for (const std::size_t offset : d80_directory_slot_offsets()) {
        if (image.bytes[offset] == 0xE5) {
            continue;
        }
        const D80DirEntry entry =
            d80_entry_from_bytes(std::span<const std::uint8_t, d80_entry_size>(
                image.bytes.data() + offset, d80_entry_size));
        result = extract_entry(image, entry, tape.writer, out);
        if (result == EntryResult::disk_error || result == EntryResult::write_error) {
            break;
        }
    }
    if (result == EntryResult::write_error || !finish_tape(tape)) {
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
std::optional<int> unreel(const std::string& image_path, const std::string& tape_path,
                          std::ostream& out) {
    FilePrefix file = read_file_prefix(image_path, d80_read_capacity);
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
    TapeTarget tape;
    if (!open_tape(tape, tape_path)) {
        out << strprintf("Can't create TAP file '%s'!\n", tape_path.c_str());
        return kExitCannotWrite;
    }
    return extract(*image, tape, tape_path, out);
}

} // namespace

int run_unreel(const std::vector<std::string>& args, Streams io) {
    std::ostream& out = io.out;
    out << "UNREEL 1.3 stable\n\n";
    return run_two_paths_with_pause(args, io,
                                    "Syntax: unreel <d80file.d80> <tapfile.tap> [p/P]\n"
                                    "        [p/P] - PAUSE\n",
                                    kExitUsage, kExitCannotOpen,
                                    [&] { return unreel(args[1], args[2], out); });
}

} // namespace reel
