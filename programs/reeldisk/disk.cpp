// The files of MB-02 and D80 images side by side, on each format's own rules.

#include "programs/reeldisk/disk.hpp"

#include "common/text.hpp"
#include "convert/d80_entries.hpp"
#include "convert/mb02_entries.hpp"
#include "d80/check.hpp"
#include "formats/registry.hpp"
#include "mb02/check.hpp"
#include "tape/header_text.hpp"

#include <algorithm>
#include <utility>

namespace reel::reeldisk {

using convert::entry_blocks;
using convert::EntryBlocks;
using convert::EntryFate;

namespace {

constexpr std::uint8_t kSpace = 0x20;
// Names of files with a tape header are padded with spaces, as on tape; those of directories
// and disks with zero bytes.
Name padded(const std::vector<std::uint8_t>& name, std::uint8_t pad) {
    // The field has a fixed size, so a name longer than it is cut at the end, and a shorter one
    // keeps the pad byte in the places the copy doesn't reach. An empty name gives a field of
    // padding alone.
    Name out;
    out.fill(pad);
    std::copy_n(name.begin(), std::min(name.size(), out.size()), out.begin());
    return out;
}

// --- MB-02 ---

std::span<const std::uint8_t> mb02_root(const Disk& disk) {
    return disk.mb02.image.sector(disk.mb02.layout.root_sector);
}

// A directory's sectors as far as its chain can be followed.
std::vector<std::uint32_t> mb02_directory_sectors(const Disk& disk, std::uint8_t directory) {
    // The root sector holds one slot per directory, and the slot gives the first sector of the
    // directory's chain. The fault in the chain read is not passed on, so a caller sees a broken
    // directory simply as a shorter list, possibly an empty one.
    const mb02::Mb02RootSlot slot = mb02::decode_root_slot(mb02_root(disk), directory);
    return mb02::read_chain(disk.mb02, slot.first_sector()).sectors;
}

// Turns one directory entry into the format-neutral record the public functions take. The sector
// and index say where the entry lies in the image, while number is its place in the whole
// directory.
DiskFile mb02_file(const Disk& disk, std::uint8_t directory, std::size_t number,
                   std::uint32_t sector, std::size_t index) {
    const auto bytes =
        disk.mb02.image.sector(sector).subspan(index * mb02::kEntrySize, mb02::kEntrySize);
    const mb02::Mb02DirEntry entry = mb02::decode_entry(bytes);
    DiskFile file;
    file.directory = directory;
    file.number = number;
    // This is a byte position from the start of the image, so entry 2 of sector 3 lies at 3 *
    // kSectorSize + 2 * kEntrySize. Removing, renaming and the tape conversion go straight to it
    // without searching the directory again.
    file.offset = sector * mb02::kSectorSize + index * mb02::kEntrySize;
    file.name = entry.name;
    file.length = entry.file_length;
    file.first_sector = mb02::first_sector_of(entry);
    switch (mb02::entry_kind(entry.kind)) {
    case mb02::EntryKind::header_and_body:
    case mb02::EntryKind::header_only: {
        file.has_data = mb02::has_body(mb02::entry_kind(entry.kind));
        file.shown = file.has_data ? DiskFile::Shown::tape_file : DiskFile::Shown::header_only;
        // The parameters a tape of the file carries (a raw binary's load address, say).
        const auto header = entry_blocks(bytes).header;
        file.type = entry.type;
        // The first parameter is taken from the tape header built for the entry, and from the
        // entry itself when no header can be built.
        file.param1 = header ? header->param1 : entry.param1;
        file.param2 = entry.param2;
        break;
    }
    case mb02::EntryKind::body_only:
        file.has_data = true;
        file.shown = DiskFile::Shown::headerless;
        file.flag = entry.flag;
        break;
    case mb02::EntryKind::free:
    case mb02::EntryKind::directory_header:
    case mb02::EntryKind::unknown:
        file.known = false;
        file.shown = DiskFile::Shown::other_kind;
        // With no tape type to show, the field carries the raw kind byte instead, which type_text
        // prints in hexadecimal. The parameters stay at their defaults.
        file.type = entry.kind;
        break;
    }
    return file;
}

std::vector<DiskFile> mb02_files(const Disk& disk, std::uint8_t directory) {
    std::vector<DiskFile> files;
    std::size_t number = 0;
    for (const std::uint32_t sector : mb02_directory_sectors(disk, directory)) {
        const auto bytes = disk.mb02.image.sector(sector);
        // The number advances over free entries too, and the continue below doesn't skip it. It is
        // therefore a position and not a count of files: the first entry of the second sector has
        // number kEntriesPerSector even when the first sector is empty.
        for (std::size_t i = 0; i < mb02::kEntriesPerSector; ++i, ++number) {
            const std::uint8_t kind = bytes[i * mb02::kEntrySize];
            // A directory header is passed over just in the very first place of the directory. The
            // same kind found further on goes through the usual test and can be listed as an entry
            // of another kind.
            if (number == 0 && kind == mb02::kEntryDirectoryHeader) {
                continue;
            }
            if (mb02::entry_in_use(kind)) {
                files.push_back(mb02_file(disk, directory, number, sector, i));
            }
        }
    }
    return files;
}

void zero_sector(std::span<std::uint8_t> sector) {
    std::fill(sector.begin(), sector.end(), std::uint8_t{0});
}

// The whole chain is read before the first FAT entry is cleared, because clearing an entry
// destroys the link to the next sector. Files pass their length; directories have none to pass.
void mb02_free_chain(Disk& disk, std::uint32_t first, std::optional<std::uint64_t> length) {
    const mb02::ChainRead chain = mb02::read_chain(disk.mb02, first, length);
    for (const std::uint32_t sector : chain.sectors) {
        mb02::fat_set(disk.mb02, sector, 0);
        zero_sector(disk.mb02.image.sector(sector));
    }
}

// Removing one of several empty files that name one sector leaves it to the others.
bool mb02_owns_empty_sector(const Disk& disk, const DiskFile& file) {
    // This test needs just the sector number, so it comes before the costly listing of all
    // directories.
    if (!mb02::empty_file_may_own(mb02::chain_space(disk.mb02), file.first_sector)) {
        return false;
    }
    for (const DiskDirectory& directory : directories(disk)) {
        for (const DiskFile& other : mb02_files(disk, directory.number)) {
            // The offset tells the file apart from itself. Other files count as sharing the sector
            // only if they too have a body of length zero.
            if (other.offset != file.offset && other.has_data && other.length == 0 &&
                other.first_sector == file.first_sector) {
                return false;
            }
        }
    }
    return true;
}

// Handles three cases: a file with bytes frees its chain, an empty file frees its one sector if no
// other empty file names it, and an entry without data frees nothing. The entry itself is cleared
// in all three.
void mb02_remove(Disk& disk, const DiskFile& file) {
    if (file.has_data && file.length > 0) {
        mb02_free_chain(disk, file.first_sector, file.length);
    } else if (file.has_data && mb02_owns_empty_sector(disk, file)) {
        // If two empty files both name sector 40, removing the first leaves the sector alone.
        // Removing the second then finds no other user and frees it.
        mb02::fat_set(disk.mb02, file.first_sector, 0);
        zero_sector(disk.mb02.image.sector(file.first_sector));
    }
    const auto entry = std::span(disk.mb02.image.bytes).subspan(file.offset, mb02::kEntrySize);
    std::fill(entry.begin(), entry.end(), std::uint8_t{0});
}

Stored mb02_add(Disk& disk, const NewFile& file, std::span<const std::uint8_t> bytes) {
    mb02::Store& store = disk.mb02;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    // The header or headerless form supplies the starting values. The fields set below then
    // replace its name, address, length and flag, so the stored length is that of the bytes given,
    // whatever the header says.
    mb02::Mb02DirEntry entry =
        file.header ? convert::tape_file_entry(*file.header) : convert::headerless_entry(length);
    entry.name = padded(file.name, kSpace);
    entry.address = file.address;
    entry.file_length = length;
    entry.flag = file.flag;
    // Zero means that no free sector was found. An empty file can still be added then, with first
    // sector 0, as it has no bytes to place.
    const std::uint32_t first = mb02::find_data_sector(store, 0);
    if (first == 0 && !bytes.empty()) {
        return Stored::disk_full;
    }
    entry.first_sector = static_cast<std::uint16_t>(first);
    // The entry goes in before the data, so a full directory is reported before the file's bytes
    // are written.
    if (!mb02::add_entry(store, file.directory, entry)) {
        return Stored::directory_full;
    }
    if (!mb02::store_file_data(store, entry, bytes)) {
        return Stored::disk_full;
    }
    if (!bytes.empty()) {
        // The store copies the file and the byte after it; whatever the rest of the last sector
        // held before goes too.
        const mb02::ChainRead chain = mb02::read_chain(store, first, bytes.size());
        const auto last = store.image.sector(chain.sectors.back());
        // The full sectors before the last are taken off the length. A file of two sectors and 10
        // bytes has three sectors in its chain, so 10 bytes of the last are used and the rest is
        // cleared. A file of exactly two sectors gives a full last sector and nothing to clear.
        const std::size_t used = bytes.size() - (chain.sectors.size() - 1) * mb02::kSectorSize;
        std::fill(last.begin() + static_cast<std::ptrdiff_t>(used), last.end(), std::uint8_t{0});
    }
    return Stored::ok;
}

// --- D80 ---

std::span<std::uint8_t> d80_slot(Disk& disk, std::size_t offset) {
    return std::span(disk.d80.bytes).subspan(offset, d80::kEntrySize);
}

// The span has a fixed size and is made from a bare pointer, so the offset must leave a whole
// entry within the image. Offsets from directory_slot_offsets, carried in DiskFile, are what the
// callers pass.
d80::D80DirEntry d80_entry(const Disk& disk, std::size_t offset) {
    return d80::entry_from_bytes(std::span<const std::uint8_t, d80::kEntrySize>(
        disk.d80.bytes.data() + offset, d80::kEntrySize));
}

DiskFile d80_file(const Disk& disk, std::size_t slot, std::size_t offset) {
    const d80::D80DirEntry entry = d80_entry(disk, offset);
    DiskFile file;
    file.number = slot;
    file.offset = offset;
    file.name = entry.name;
    file.length = entry.length;
    file.first_sector = entry.first_sector;
    // Each D80 entry is treated as having data, even at length zero; unlike MB-02, no entry is
    // listed as a header alone.
    file.has_data = true;
    file.param1 = entry.param1;
    file.param2 = entry.param2;
    file.flag = entry.flag;
    const int type = convert::tape_type_for_letter(entry.type_letter);
    // The headerless value is tested before the sign. Of the other results, those from zero up are
    // tape types, and negative ones mean that the letter has no tape type.
    if (type == convert::kHeaderlessType) {
        file.shown = DiskFile::Shown::headerless;
    } else if (type >= 0) {
        file.type = static_cast<std::uint8_t>(type);
    } else {
        file.shown = DiskFile::Shown::other_letter;
        // The letter itself is kept here, and type_text shows it as a character.
        file.type = entry.type_letter;
    }
    return file;
}

std::vector<DiskFile> d80_files(const Disk& disk) {
    std::vector<DiskFile> files;
    const auto offsets = d80::directory_slot_offsets();
    for (std::size_t slot = 0; slot < offsets.size(); ++slot) {
        // The first byte of a slot tells whether it is free. Free slots still count in the
        // numbering, so a file's number doesn't shift when one before it is removed.
        if (!d80::slot_is_free(disk.d80.bytes[offsets[slot]])) {
            files.push_back(d80_file(disk, slot, offsets[slot]));
        }
    }
    return files;
}

// The sectors of a chain the checker found sound.
std::vector<std::uint32_t> d80_chain(const Disk& disk, std::uint32_t first) {
    // The sectors are gathered into a list first, so that d80_remove can clear FAT entries without
    // walking the chain it is taking apart.
    std::vector<std::uint32_t> sectors;
    d80::walk_chain(disk.d80.bytes, first, [&sectors](std::uint32_t sector, std::size_t) {
        sectors.push_back(sector);
        return true;
    });
    return sectors;
}

void d80_remove(Disk& disk, const DiskFile& file) {
    for (const std::uint32_t sector : d80_chain(disk, file.first_sector)) {
        d80::d80_fat_set(disk.d80, sector, d80::kFatFree);
        zero_sector(std::span(disk.d80.bytes).subspan(sector * d80::kSectorSize, d80::kSectorSize));
    }
    const auto slot = d80_slot(disk, file.offset);
    // The whole slot is filled, its first byte included, so it is offered again to the next file.
    std::fill(slot.begin(), slot.end(), d80::kNeverUsed);
}

Stored d80_add(Disk& disk, const NewFile& file, std::span<const std::uint8_t> bytes) {
    // The entry holds a 16-bit length, so the caller must pass at most 65,535 bytes.
    const auto length = static_cast<std::uint16_t>(bytes.size());
    d80::D80DirEntry entry = file.header ? convert::entry_for_tape_header(*file.header)
                                         : convert::entry_for_headerless(file.flag, 'A', length);
    entry.name = padded(file.name, kSpace);
    // Padding and then trimming are the same two steps as in rename_file, so an added name and a
    // renamed one are stored in the same form.
    convert::trim_name_spaces(entry.name);
    entry.length = length;
    const auto offsets = d80::directory_slot_offsets();
    // A free slot is looked for before anything is changed, as the result of d80_add_entry below
    // isn't tested. When both the directory and the disk are full, the directory is the one
    // reported; mb02_add reports the disk for a file with bytes.
    if (std::none_of(offsets.begin(), offsets.end(),
                     [&](std::size_t at) { return d80::slot_is_free(disk.d80.bytes[at]); })) {
        return Stored::directory_full;
    }
    entry.first_sector = static_cast<std::uint16_t>(d80::d80_find_free_sector(disk.d80, 0));
    // Zero means no free sector. An empty file is refused as well here, since a D80 file needs a
    // first sector even without bytes.
    if (entry.first_sector == 0) {
        return Stored::disk_full;
    }
    d80::d80_add_entry(disk.d80, entry);
    return d80::d80_store_file(disk.d80, entry, bytes) ? Stored::ok : Stored::disk_full;
}

} // namespace

// What the type field means depends on how the file is shown: a tape type, a raw kind byte or a
// letter. The shown value must therefore be looked at before the type is.
std::string type_text(const DiskFile& file) {
    switch (file.shown) {
    case DiskFile::Shown::tape_file:
        return tape::type_text(file.type);
    case DiskFile::Shown::header_only:
        return tape::type_text(file.type) + " header";
    case DiskFile::Shown::headerless:
        return "Headerless";
    case DiskFile::Shown::other_kind:
        return strprintf("Kind 0x%02X", file.type);
    case DiskFile::Shown::other_letter:
        break;
    }
    return "Type " + tape::spectrum_text({&file.type, 1});
}

std::string parameters_text(const DiskFile& file) {
    switch (file.shown) {
    case DiskFile::Shown::tape_file:
    case DiskFile::Shown::header_only:
        return tape::parameters_text(file.type, file.param1, file.param2);
    case DiskFile::Shown::headerless:
        return strprintf("flag 0x%02X", file.flag);
    // No parameters are read for an entry of another kind, so there are none to print.
    case DiskFile::Shown::other_kind:
        return "";
    case DiskFile::Shown::other_letter:
        break;
    }
    return strprintf("params %u, %u", file.param1, file.param2);
}

// This is a view of the disk's own buffer and not a copy. It shows later changes, and it must not
// outlive the disk or a replacement of its buffer.
std::span<const std::uint8_t> Disk::bytes() const {
    return format == DiskFormat::mb02 ? std::span<const std::uint8_t>(mb02.image.bytes)
                                      : std::span<const std::uint8_t>(d80.bytes);
}

// Finds the format first, then loads and checks the image by that format's rules. The disk's
// format is set before the checks are done, so the disk may be used only when the result is
// usable.
Opening open_disk(ByteBuffer bytes, Disk& disk) {
    const formats::Format* found = formats::format_of(bytes);
    if (found != nullptr && found->id == formats::FormatId::mb02) {
        disk.format = DiskFormat::mb02;
        mb02::Opened opened = mb02::open_for_reading(std::move(bytes));
        if (opened.verdict != mb02::Verdict::usable) {
            return opened.verdict == mb02::Verdict::unsupported ? Opening::unsupported
                                                                : Opening::damaged;
        }
        // Only the volume part of the store is replaced by what was opened. The store's own policy
        // and layout state are set up in the two steps after it.
        static_cast<mb02::Volume&>(disk.mb02) = std::move(opened.volume);
        disk.mb02.policy = mb02::kConverterPolicy;
        mb02::adopt_layout(disk.mb02, disk.mb02.layout);
        return Opening::usable;
    }
    if (found == nullptr || found->id != formats::FormatId::d80) {
        return Opening::not_image;
    }
    disk.format = DiskFormat::d80;
    // The size is taken before the buffer is moved, because the order in which a call's arguments
    // are evaluated isn't fixed.
    const std::size_t size = bytes.size();
    // The image must reach at least to the first data sector, so that the areas before it can be
    // read. This is the one D80 case reported as damaged; a failed check below gives unsupported.
    if (size < d80::kFirstDataSector * d80::kSectorSize) {
        return Opening::damaged;
    }
    disk.d80 = d80::load_d80_image(std::move(bytes), size);
    return d80::check_d80_for_reading(disk.d80) == d80::Verdict::accepted ? Opening::usable
                                                                          : Opening::unsupported;
}

const char* format_name(DiskFormat format) {
    return format == DiskFormat::mb02 ? "MB-02" : "D80";
}

std::vector<DiskDirectory> directories(const Disk& disk) {
    std::vector<DiskDirectory> found;
    // A D80 disk has no numbered directories, so its list is empty.
    if (disk.format != DiskFormat::mb02) {
        return found;
    }
    for (std::size_t d = 0; d < mb02::kRootSlots; ++d) {
        if (!mb02::decode_root_slot(mb02_root(disk), d).exists()) {
            continue;
        }
        DiskDirectory directory;
        directory.number = static_cast<std::uint8_t>(d);
        const auto sectors = mb02_directory_sectors(disk, directory.number);
        // A directory whose chain can't be read, or whose first entry is no directory header, is
        // still listed, with the default name.
        if (!sectors.empty()) {
            const auto header = disk.mb02.image.sector(sectors.front());
            if (header[0] == mb02::kEntryDirectoryHeader) {
                directory.name = mb02::decode_entry(header.first(mb02::kEntrySize)).name;
            }
        }
        found.push_back(directory);
    }
    return found;
}

bool directory_exists(const Disk& disk, std::uint8_t directory) {
    return disk.format == DiskFormat::mb02 &&
           mb02::decode_root_slot(mb02_root(disk), directory).exists();
}

// Without a directory number the files of all directories are joined in the order of their root
// slots. The number has no effect on a D80 disk, and one that names no directory gives an empty
// list.
std::vector<DiskFile> list_files(const Disk& disk, std::optional<std::uint8_t> directory) {
    if (disk.format == DiskFormat::d80) {
        return d80_files(disk);
    }
    std::vector<DiskFile> files;
    for (const DiskDirectory& d : directories(disk)) {
        if (!directory || *directory == d.number) {
            auto more = mb02_files(disk, d.number);
            files.insert(files.end(), std::make_move_iterator(more.begin()),
                         std::make_move_iterator(more.end()));
        }
    }
    return files;
}

std::optional<std::vector<std::uint8_t>> file_bytes(const Disk& disk, const DiskFile& file) {
    // An empty result means that the file has no bytes, while no result at all means that they
    // could not be read. Callers must keep the two apart.
    if (!file.has_data || file.length == 0) {
        return std::vector<std::uint8_t>{};
    }
    if (disk.format == DiskFormat::mb02) {
        const mb02::ChainRead chain = mb02::read_chain(disk.mb02, file.first_sector, file.length);
        // A fault anywhere in the chain refuses the whole file, so a caller never takes a part of
        // it for the full contents.
        if (chain.fault != mb02::ChainFault::none) {
            return std::nullopt;
        }
        return mb02::chain_bytes(disk.mb02, chain, file.length);
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(file.length);
    // The export hands over the file in pieces. If it fails midway, the pieces gathered so far are
    // dropped with the local buffer.
    const auto status =
        d80::d80_export_file(disk.d80, d80_entry(disk, file.offset), [&bytes](auto piece) {
            bytes.insert(bytes.end(), piece.begin(), piece.end());
            return true;
        });
    if (status != d80::ExportStatus::ok) {
        return std::nullopt;
    }
    return bytes;
}

// Reads the entry afresh from the image at the file's offset. The result holds either the tape
// blocks or, in why, the reason there are none.
TapeFile tape_file(const Disk& disk, const DiskFile& file) {
    TapeFile tape;
    if (disk.format == DiskFormat::mb02) {
        const EntryBlocks blocks =
            entry_blocks(disk.bytes().subspan(file.offset, mb02::kEntrySize));
        if (blocks.fate != EntryFate::file) {
            // The reason is never left empty on a refusal, so there is always something to tell
            // the user.
            tape.why = blocks.why.empty() ? "it is no file" : blocks.why;
            return tape;
        }
        tape.header = blocks.header;
        // The flag stays unset for a header without a body, which tells the caller that no data
        // block follows.
        if (blocks.has_body) {
            tape.flag = blocks.flag;
        }
        return tape;
    }
    const auto blocks = convert::tape_blocks_for_entry(d80_entry(disk, file.offset));
    if (!blocks) {
        tape.why = "its type letter is none a tape file has";
        return tape;
    }
    tape.header = blocks->header;
    tape.flag = blocks->flag;
    return tape;
}

// Writing to a D80 disk has its own check, so an image that opened for reading may still be
// refused here. MB-02 images that opened get no further test at this point.
bool may_change(const Disk& disk) {
    return disk.format == DiskFormat::mb02 ||
           d80::check_d80_for_writing(disk.d80) == d80::Verdict::accepted;
}

std::vector<std::string> image_problems(std::span<const std::uint8_t> bytes) {
    // Any file, directory or label may change: every damage is in the way.
    std::vector<std::string> found;
    // The format is found from the bytes alone, so this works without an opened disk. Whatever
    // isn't MB-02 is checked by the D80 rules.
    if (mb02::is_mb02_image(bytes)) {
        for (const mb02::Problem& p : mb02::damage_for_writing(bytes, bytes.size(), {{}, true})) {
            found.push_back(mb02::describe(p));
        }
    } else {
        for (const d80::Problem& p : d80::damage_for_writing(bytes, bytes.size(), true)) {
            found.push_back(d80::describe(p));
        }
    }
    return found;
}

std::vector<std::string> problems(const Disk& disk) {
    // The bytes are checked as they now stand in memory, with the changes made since opening.
    return image_problems(disk.bytes());
}

// The given record is stale afterwards, as its entry has been cleared. Records of other files
// remain good, because neither format's removal moves the remaining entries.
void remove_file(Disk& disk, const DiskFile& file) {
    if (disk.format == DiskFormat::mb02) {
        mb02_remove(disk, file);
    } else {
        d80_remove(disk, file);
    }
}

void rename_file(Disk& disk, const DiskFile& file, const std::vector<std::uint8_t>& name) {
    Name stored = padded(name, kSpace);
    if (disk.format == DiskFormat::d80) {
        convert::trim_name_spaces(stored);
        // The name starts one byte into a D80 entry, after the byte that marks a slot as free or
        // used. Overwriting that byte would change the file's type.
        std::copy(stored.begin(), stored.end(), disk.d80.bytes.begin() + file.offset + 1);
        return;
    }
    // In an MB-02 entry the name starts at byte 6 and keeps its padding of spaces. The rest of the
    // entry and the file's data are left as they were.
    std::copy(stored.begin(), stored.end(), disk.mb02.image.bytes.begin() + file.offset + 6);
}

Stored add_file(Disk& disk, const NewFile& file, std::span<const std::uint8_t> bytes) {
    return disk.format == DiskFormat::mb02 ? mb02_add(disk, file, bytes)
                                           : d80_add(disk, file, bytes);
}

// Works on the MB-02 store without looking at the format, so it is for MB-02 disks alone, as is
// remove_directory.
bool make_directory(Disk& disk, std::uint8_t directory, const std::vector<std::uint8_t>& name) {
    return mb02::create_directory(disk.mb02, directory, padded(name, 0));
}

// Frees just the sectors of the directory itself. Its files must be removed beforehand, or their
// sectors stay taken with no entry leading to them.
void remove_directory(Disk& disk, std::uint8_t directory) {
    mb02::Store& store = disk.mb02;
    const auto root = store.image.sector(store.layout.root_sector);
    // The slot is read before it is blanked below, since it alone tells where the directory's
    // chain starts.
    mb02_free_chain(disk, mb02::decode_root_slot(root, directory).first_sector(), std::nullopt);
    mb02::encode_root_slot(mb02::Mb02RootSlot{}, root, directory);
}

Name disk_label(const Disk& disk) {
    if (disk.format == DiskFormat::d80) {
        return disk.d80.info.disk_name;
    }
    return mb02::decode_boot_sector(disk.mb02.image.sector(0)).disk_name;
}

void set_disk_label(Disk& disk, const std::vector<std::uint8_t>& name) {
    if (disk.format == DiskFormat::d80) {
        // The label is kept in two places, the decoded info that disk_label reads and the image
        // bytes. Both are updated so that they agree.
        disk.d80.info.disk_name = padded(name, 0);
        d80::disk_info_to_bytes(disk.d80.info,
                                std::span<std::uint8_t, d80::kInfoSize>(
                                    disk.d80.bytes.data() + d80::kInfoOffset, d80::kInfoSize));
        return;
    }
    const auto sector0 = disk.mb02.image.sector(0);
    // The boot sector is decoded, changed in one field and encoded again, so its other decoded
    // fields keep their values.
    mb02::Mb02BootSector boot = mb02::decode_boot_sector(sector0);
    boot.disk_name = padded(name, 0);
    mb02::encode_boot_sector(boot, sector0);
}

// Call this after the last change and before the bytes are written out. The MB-02 changes above
// edit the FAT without sealing it here and there, so it is done once at the end; a D80 image needs
// no such step.
void finish_changes(Disk& disk) {
    if (disk.format == DiskFormat::mb02) {
        mb02::seal_fat(disk.mb02);
    }
}

} // namespace reel::reeldisk
