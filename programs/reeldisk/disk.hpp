#pragma once
// The files of an MB-02 or a D80 image behind one set of operations: list them, read one, and
// the changes reeldisk makes. Every rule of either format comes from its own library; this only
// puts them side by side, so that each subcommand is written once for both.

#include "common/memory.hpp"
#include "convert/d80_entries.hpp"
#include "d80/check.hpp"
#include "d80/volume.hpp"
#include "mb02/store.hpp"
#include "tape/tape.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::reeldisk {

enum class DiskFormat { mb02, d80 };

struct Disk {
    DiskFormat format = DiskFormat::mb02;
    mb02::Store mb02; // with the converters' allocation policy
    d80::D80Image d80;

    std::span<const std::uint8_t> bytes() const;
};

using Name = std::array<std::uint8_t, 10>;

// A file as ls shows it and the other subcommands find it.
struct DiskFile {
    int directory = -1;     // MB-02: the directory's number; none on a D80 disk
    std::size_t number = 0; // MB-02: the entry counted over the directory's chain, its header
                            // entry 0; D80: the slot in directory order; as reelinfo numbers them
    std::size_t offset = 0; // where the entry's 32 bytes lie in the image
    Name name{};            // as stored
    std::uint32_t length = 0;
    // What its type and parameters are, put into words by type_text and parameters_text only
    // for the files shown.
    enum class Shown { tape_file, header_only, headerless, other_kind, other_letter };
    Shown shown = Shown::tape_file;
    std::uint8_t type = 0; // the tape type; the entry's kind or type letter for the others
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::uint8_t flag = 0;
    // Whether the entry owns a chain of data that get hands out; entries of kinds the suite
    // cannot interpret are listed but never read.
    bool has_data = false;
    bool known = true;
    std::uint32_t first_sector = 0;
};

// "Program", "Num array", "Chr array", "Bytes", "Type N", "Headerless", ...
std::string type_text(const DiskFile& file);
// "line 10, program 60", "start 32768", "flag 0xFF", ...
std::string parameters_text(const DiskFile& file);

struct DiskDirectory {
    std::uint8_t number = 0;
    Name name{};
};

enum class Opening { usable, not_image, unsupported, damaged };

// Recognises the image by its content and opens it for reading. The image's bytes are taken
// over.
Opening open_disk(ByteBuffer bytes, Disk& disk);
const char* format_name(DiskFormat format);

std::vector<DiskDirectory> directories(const Disk& disk);
bool directory_exists(const Disk& disk, std::uint8_t directory);
// Every file of the disk, or of one MB-02 directory, in the order reelinfo lists them.
std::vector<DiskFile> list_files(const Disk& disk, std::optional<std::uint8_t> directory);

// The file's bytes; nothing when its chain is broken.
std::optional<std::vector<std::uint8_t>> file_bytes(const Disk& disk, const DiskFile& file);

// The blocks a file gives on tape, as unvault and unreel write it: its header block, when it has
// one, and its data block's flag, when it has a data block. `why` says why a file cannot go onto
// tape at all.
struct TapeFile {
    std::optional<tape::TapeHeader> header;
    std::optional<std::uint8_t> flag;
    std::string why;
};
TapeFile tape_file(const Disk& disk, const DiskFile& file);

// --- Changes ---

// Whether the format lets reeldisk change an image of this geometry (D80: only the 80 x 9
// double-sided disks its writer makes).
bool may_change(const Disk& disk);

// Everything the format's checker finds wrong, one line each as reelinfo says it; empty for a
// sound image. Layouts other than the usual are sound.
std::vector<std::string> problems(const Disk& disk);
// The same for an image file's bytes, of either format.
std::vector<std::string> image_problems(std::span<const std::uint8_t> bytes);

// Frees the file's chain (zeroing its sectors) and its directory slot, as the format marks a
// free one.
void remove_file(Disk& disk, const DiskFile& file);
// The name padded as the format pads a file's name.
void rename_file(Disk& disk, const DiskFile& file, const std::vector<std::uint8_t>& name);

// A host file as a new file of the disk.
struct NewFile {
    std::uint8_t directory = 0; // MB-02 only
    std::vector<std::uint8_t> name;
    // A file with a tape header (type and parameters), or a headerless one of `flag`.
    std::optional<tape::TapeHeader> header;
    std::uint8_t flag = 0xFF;
    std::uint16_t address = 0; // MB-02: where the body loads (CODE files)
};
enum class Stored { ok, directory_full, disk_full };
Stored add_file(Disk& disk, const NewFile& file, std::span<const std::uint8_t> bytes);

// MB-02 directories.
bool make_directory(Disk& disk, std::uint8_t directory, const std::vector<std::uint8_t>& name);
void remove_directory(Disk& disk, std::uint8_t directory);

Name disk_label(const Disk& disk);
void set_disk_label(Disk& disk, const std::vector<std::uint8_t>& name);

// Seals what the format keeps over the whole image (MB-02: the FAT checksum and second copy).
void finish_changes(Disk& disk);

} // namespace reel::reeldisk
