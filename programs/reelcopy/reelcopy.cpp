#include "programs/reelcopy/reelcopy.hpp"

#include "common/exit_codes.hpp"
#include "common/file_io.hpp"
#include "common/text.hpp"
#include "d80/d80.hpp"
#include "tape/tape.hpp"

#include <cerrno>
#include <istream>
#include <optional>
#include <ostream>
#include <utility>

namespace reel {

namespace {

enum class WalkResult { finished, stopped };

// Walks the whole tape and stores one disk file for every data block.
WalkResult store_tape(D80Image& image, std::span<const std::uint8_t> tape, std::ostream& out) {
    TapeReader reader = make_tape_reader(tape);
    // One pending entry for the whole walk: a body block that follows a data block with flag 0
    // is stored again under the entry of the block before it.
    D80DirEntry pending = d80_entry_for_headerless(0xFF, 'A', 0);
    std::uint8_t next_letter = 'A';

    while (const std::optional<TapeBlock> block = next_tape_block(reader)) {
        out << "Processing >>> ";
        if (block->kind == TapeBlockKind::header) {
            out << strprintf("HEADER: length=%d bytes, flag=0x%x, name: ", block->length,
                             block->flag);
            const TapeHeader header = read_tape_header(reader);
            out.write(reinterpret_cast<const char*>(header.name.data()), header.name.size());
            out << '\n';
            pending = d80_entry_for_tape_header(header.type, header.name, header.data_length,
                                                header.param1, header.param2);
            finish_tape_block(reader);
            continue;
        }
        out << strprintf("DATABLOCK: length=%d bytes, flag=0x%x\n", block->payload_length(),
                         block->flag);
        if (block->kind == TapeBlockKind::broken) {
            // Too short to hold its own flag and checksum: nothing to store.
            finish_tape_block(reader);
            continue;
        }
        if (block->kind == TapeBlockKind::headerless) {
            pending = d80_entry_for_headerless(block->flag, static_cast<char>(next_letter++),
                                               static_cast<std::uint16_t>(block->payload_length()));
        }
        const std::uint32_t first = d80_find_free_sector(image, 0);
        pending.first_sector = static_cast<std::uint16_t>(first);
        if (!d80_add_entry(image, pending)) {
            out << "Directory full!!!\n";
            return WalkResult::stopped;
        }
        if (first == 0) {
            out << "Disk full!!!\n";
            return WalkResult::stopped;
        }
        seek_block_payload(reader);
        if (!d80_store_file(image, pending, tape.subspan(reader.position))) {
            out << "Disk full!!!\n";
            return WalkResult::stopped;
        }
        finish_tape_block(reader);
    }
    return WalkResult::finished;
}

// Converts once the command line is known to be right; returns the exit code, or nothing when
// the run must end at once (no memory for the image).
std::optional<int> convert(const std::string& tape_path, const std::string& image_path,
                           std::ostream& out, std::uint32_t time_seed) {
    const FileBytes tape = read_file(tape_path);
    if (tape.status != ReadStatus::ok) {
        out << strprintf("Can't open input file '%s'!\n", tape_path.c_str());
        return kExitCannotOpen;
    }

    // Only a missing image is formatted anew. One that exists but cannot be read must not be
    // replaced by an empty disk.
    FilePrefix existing = read_file_prefix(image_path, d80_image_size);
    std::optional<D80Image> image;
    const bool missing = existing.error == ENOENT || existing.error == ENOTDIR;
    if (existing.status == ReadStatus::cannot_open && missing) {
        image = create_d80_image(image_path, time_seed);
    } else if (existing.status != ReadStatus::ok) {
        out << strprintf("Can't open input file '%s'!\n", image_path.c_str());
        return kExitCannotOpen;
    } else {
        image = load_d80_image(std::move(existing.bytes), d80_image_size);
    }
    if (!image) {
        out << "Can't alloc memory for disk image!\n";
        return std::nullopt;
    }

    switch (check_d80_for_writing(*image)) {
    case D80Check::not_d80:
        out << strprintf("'%s' is not D80 disk image!\n", image_path.c_str());
        return kExitNotImage;
    case D80Check::unsupported:
        out << strprintf("Existing D80 image in '%s' is not supported!\n", image_path.c_str());
        return kExitUnsupported;
    case D80Check::accepted:
        break;
    }

    if (store_tape(*image, tape.bytes, out) == WalkResult::stopped) {
        return kExitStopped;
    }
    if (replace_file(image_path, image->bytes).status != ReplaceStatus::ok) {
        out << strprintf("Can't create D80 image file '%s'!\n", image_path.c_str());
        return kExitCannotWrite;
    }
    out << "Finished successfull.\n";
    return kExitOk;
}

} // namespace

int run_reelcopy(const std::vector<std::string>& args, Streams io, std::uint32_t time_seed) {
    std::ostream& out = io.out;
    out << "REELCOPY 1.2 stable\n\n";
    return run_two_paths_with_pause(args, io,
                                    "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n"
                                    "        [p/P] - PAUSE\n",
                                    kExitUsage, kExitCannotOpen,
                                    [&] { return convert(args[1], args[2], out, time_seed); });
}

} // namespace reel
