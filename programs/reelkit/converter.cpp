#include "programs/reelkit/converter.hpp"

#include "common/file_io.hpp"
#include "common/text.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <cerrno>
#include <ostream>

namespace reel {

using namespace mb02;

namespace {

constexpr Name kNonameName = {'.', '.', 'n', 'o', 'n', 'a', 'm', 'e', '.', '.'};
constexpr std::uint8_t kNonameType = 4;

Mb02DirEntry tape_file_entry(const TapeHeader& header) {
    Mb02DirEntry entry;
    entry.kind = kEntryTapeFile;
    entry.type = header.type;
    entry.name = header.name;
    entry.data_length = header.data_length;
    entry.param1 = header.param1;
    entry.param2 = header.param2;
    entry.address = kTapeFileAddress;
    entry.file_length = header.data_length;
    return entry;
}

Mb02DirEntry headerless_entry(const TapeBlock& block) {
    Mb02DirEntry entry;
    entry.kind = kEntryHeaderless;
    entry.type = kNonameType;
    entry.name = kNonameName;
    entry.address = kTapeFileAddress;
    entry.file_length = static_cast<std::uint32_t>(block.payload_length());
    return entry;
}

void print_data_line(std::ostream& out, const TapeBlock& block) {
    out << strprintf("DATABLOCK: length=%d bytes, flag=0x%x\n", block.payload_length(),
                     unsigned{block.flag});
}

// A failed open that means there is no image yet, so that a new one is made. A directory counts
// too: writing the new image there then fails and says so.
bool no_image_there(int error) {
    return error == ENOENT || error == ENOTDIR || error == EISDIR;
}

} // namespace

std::optional<std::uint8_t> parse_directory_number(std::string_view text) {
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

Name take_base_name(std::string_view tape_path) {
    Name name{};
    const std::size_t end = std::min({tape_path.find('.'), tape_path.size(), name.size()});
    std::copy_n(tape_path.begin(), end, name.begin());
    return name;
}

bool convert_blocks(Store& store, std::uint8_t directory, std::span<const std::uint8_t> tape,
                    std::ostream& out) {
    TapeReader reader = make_tape_reader(tape);
    Mb02DirEntry pending;
    while (const auto block = next_tape_block(reader)) {
        out << "Processing >>> ";
        if (block->kind == TapeBlockKind::header) {
            out << strprintf("HEADER: length=%d bytes, flag=0x%x, name: ", int{block->length},
                             unsigned{block->flag});
            const TapeHeader header = read_tape_header(reader);
            out.write(reinterpret_cast<const char*>(header.name.data()),
                      static_cast<std::streamsize>(header.name.size()));
            out << "\n";
            pending = tape_file_entry(header);
            finish_tape_block(reader);
            continue;
        }
        print_data_line(out, *block);
        if (block->kind == TapeBlockKind::broken) {
            // Too short to hold even its flag and checksum: nothing to store.
            finish_tape_block(reader);
            continue;
        }
        if (block->kind == TapeBlockKind::headerless) {
            pending = headerless_entry(*block);
        }
        pending.flag = block->flag;
        std::uint32_t first = find_free_sector(store, 0, false);
        if (first == 0) {
            first = find_free_sector(store, 0, true);
        }
        if (first == 0) {
            out << "FAT full!!!\n";
            return false;
        }
        pending.first_sector = static_cast<std::uint16_t>(first);
        if (!add_entry(store, directory, pending)) {
            out << "Root full!!!\n";
            return false;
        }
        seek_block_payload(reader);
        if (!store_file_data(store, pending, tape.subspan(reader.position))) {
            out << "Disk full!!!\n";
            return false;
        }
        finish_tape_block(reader);
    }
    update_fat_checksum(store);
    return true;
}

int run_converter(const ConverterProgram& program, const std::vector<std::string>& args, Streams io,
                  std::uint32_t time_seed) {
    std::ostream& out = io.out;
    out << program.banner;
    if (args.size() != 4) {
        const std::string name = !program.usage_names_invocation ? std::string(program.name)
                                 : args.empty()                  ? std::string()
                                                                 : args[0];
        out << "Syntax: " << name << " <tapfile.tap> <number of directory> <mbdfile.mbd>\n";
        return kExitUsage;
    }
    const std::string& tape_path = args[1];
    const std::string& image_path = args[3];
    const auto directory = parse_directory_number(args[2]);
    if (!directory) {
        out << "Wrong number of directory!!!\n";
        return kExitUsage;
    }
    const FileBytes tape = read_file(tape_path);
    if (tape.status != ReadStatus::ok) {
        out << strprintf("Can't open input file '%s'!\n", tape_path.c_str());
        return kExitCannotOpen;
    }
    const Name directory_name = take_base_name(tape_path);

    Store store;
    const std::size_t image_size = std::size_t{program.geometry.image_sectors} * kSectorSize;
    // Bytes beyond the image size are not part of the disk; reading stops there, so that not
    // even an endless file can be slurped.
    FilePrefix existing = read_file_prefix(image_path, image_size);
    if (existing.status == ReadStatus::ok) {
        if (!load_image(store, program.geometry, std::move(existing.bytes))) {
            out << "Can't alloc memory for disk image!\n";
            return kExitCannotOpen;
        }
    } else if (existing.error == ENOMEM) {
        out << "Can't alloc memory for disk image!\n";
        return kExitCannotOpen;
    } else if (!no_image_there(existing.error)) {
        // An image that is there but cannot be read must not be replaced by a new one.
        out << strprintf("Can't open input file '%s'!\n", image_path.c_str());
        return kExitCannotOpen;
    } else {
        if (!new_image(store, program.geometry, time_seed)) {
            out << "Can't alloc memory for disk image!\n";
            return kExitCannotOpen;
        }
        create_directory(store, *directory, directory_name);
    }

    switch (check_image(store, *directory)) {
    case ImageCheck::usable:
        break;
    case ImageCheck::not_mb02:
        out << strprintf("Input file '%s' is not MB-02+ image!\n", image_path.c_str());
        return kExitNotImage;
    case ImageCheck::unsupported:
        out << strprintf("Existing MB-02+ image in '%s' is not supported!\n", image_path.c_str());
        return kExitUnsupported;
    }
    if (!ensure_directory(store, *directory, directory_name)) {
        out << "Root full!!!\n";
        return kExitStopped;
    }
    if (!convert_blocks(store, *directory, tape.bytes, out)) {
        return kExitStopped;
    }
    if (replace_file(image_path, store.image.bytes).status != ReplaceStatus::ok) {
        out << strprintf("Can't create MB-02 image file '%s'!\n", image_path.c_str());
        return kExitCannotWrite;
    }
    out << "Finished successfull.\n";
    return kExitOk;
}

} // namespace reel
