#pragma once
// What every disk format does, behind one interface, so that reeldisk, reelinfo, the converters
// and the extractors work on any format of the registry. Nothing here assumes a FAT, sector
// chains or even sectors: a format built from a container (an extended DSK) and a file system
// (+3DOS) on it, or one that has no sectors at all (SCL), implements it as well as MB-02 does.
// A format's rules stay in its own folder; its row in formats/registry holds the factories.

#include "common/memory.hpp"
#include "formats/spectrum_file.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel::formats {

// What a format can do, for the programs to ask instead of naming formats.
struct Capabilities {
    bool directories = false; // numbered directories (MB-02); files otherwise lie flat
    NameForm names;           // file names
    NameForm labels;          // the disk's own name
    std::uint64_t largest_file = 65535;
    bool writable = true; // add, remove, rename and label
    // Which images of the format can be changed, for the refusal of one that cannot: "D80
    // images of 80 tracks x 9 sectors x 2 sides".
    std::string_view writable_only;
};

struct Directory {
    int number = 0;
    FileName name;
    // The name the directory's first entry holds, be that entry the directory's header or not:
    // what an extractor announces the directory by.
    FileName first_name;
    // Where the directory itself lies (sectors, blocks), as far as it could be followed, and
    // why it cannot be followed whole (empty when it can): so that a caller reading several
    // directories sees two claiming one place.
    std::vector<std::uint32_t> places;
    std::string broken;
};

// An entry of the disk as ls shows it and the other subcommands find it.
struct Entry {
    int directory = -1;     // the directory's number; -1 on a format without directories
    std::size_t number = 0; // as reelinfo numbers the entry (MB-02: counted over the directory's
                            // chain; D80: the slot)
    std::size_t offset = 0; // where the entry lies in the image: its identity for the changes
    FileName name;
    std::uint64_t length = 0;
    // The entry holds data that read hands out; an entry of a kind the suite cannot interpret is
    // listed but never read.
    bool readable = true;
    // The type the directory keeps for the entry (FileKey::type): a D80 entry's letter.
    std::uint8_t type = 0;
};

// Where a disk's checker looks for damage that keeps a change from being safe: the directory a
// run writes into, or everything a change could touch.
struct WriteScope {
    std::optional<int> directory;
    bool anywhere = false;
};

enum class ReadStatus {
    ok,
    no_file,    // the entry stands for no file at all (an MB-02 directory header met inside
                // the directory): an extractor passes over it without a word; tape files only
    not_a_file, // no tape file corresponds to the entry (`why` says why)
    broken,     // its data cannot be read whole (`why` says what is wrong)
};

struct ReadResult {
    ReadStatus status = ReadStatus::ok;
    SpectrumFile file;
    std::string why;
    // Where the file's data lies on the disk (sectors, blocks), as far as it could be
    // followed: so that a caller reading several entries sees two claiming one place.
    std::vector<std::uint32_t> places;
    // ReadOptions::in_place: the data as runs of the image's own bytes, valid while the image
    // stays as it is; file.data stays empty. `places` may then be only those the runs lie in.
    std::vector<std::span<const std::uint8_t>> pieces;
};

struct ReadOptions {
    // The entry is taken only as a tape file, as the extractors take it: whether it is one is
    // decided before its data is read (not_a_file, no_file), and the data must come whole from
    // the bytes the image file held, a file the format marks as empty holding none (broken).
    bool tape_files_only = false;
    // The data as ReadResult::pieces instead of a copy: an extractor of thousands of small
    // files would otherwise copy each of them once more on its way to the tape.
    bool in_place = false;
};

// Which entries entries() lists.
struct EntryListing {
    std::optional<int> directory; // those of one directory; every one when not given
    // Also the slots of erased entries whose bytes are still there (a D80 slot wiped to 0),
    // which an extractor lists as skipped rather than dropping them without a word.
    bool erased = false;
};

// A file to store.
struct NewEntry {
    int directory = -1; // where the format has directories
    FileName name;
    SpectrumFile file;
    // MB-02: where a raw binary loads (the entry's address word); a tape file's entries keep the
    // converters' 0x4001 there.
    std::optional<std::uint16_t> load_address;
    // A file taken from a tape, stored as a tape stream is read and straight from the tape's
    // bytes, which `file.data` then leaves empty: the tape from the file's first data byte on, of
    // which the file takes `length` bytes (zeros where the tape ends first). The byte after them
    // (the block's checksum) goes into the last sector where there is room (MB-02), the rest of
    // that sector keeps what it held, and the file takes a first sector even when it is empty
    // (none left: table_full). Without it, the data is `file.data` and the rest of the last
    // sector is cleared.
    struct FromTape {
        std::span<const std::uint8_t> rest;
        std::size_t length = 0;
    };
    std::optional<FromTape> from_tape;

    std::size_t length() const { return from_tape ? from_tape->length : file.data.size(); }
    // The bytes to store from: the tape's, or the file's own.
    std::span<const std::uint8_t> source() const {
        return from_tape ? from_tape->rest : std::span<const std::uint8_t>(file.data);
    }
};

enum class AddResult {
    ok,
    directory_full, // no slot for the entry
    table_full,     // the allocation table takes no more
    disk_full,      // no room for the data
    too_long,       // longer than the format keeps
};

// What the Spectrum's tools give back when the file is stored and read again, and the key the
// directory tells it apart by: so that the converters warn, and reelinfo tells ahead, of every
// field a disk does not keep, from one place for every format.
struct StoredAs {
    std::optional<FileKey> key; // nothing: the format names all such files alike
    SpectrumFile back;          // header and flag only; the data comes back as it went
    FileName name;              // the entry's name: NewEntry::name for the file
};

// One disk image in memory.
class DiskImage {
public:
    virtual ~DiskImage() = default;

    virtual Capabilities capabilities() const = 0;
    virtual FileName label() const = 0;
    virtual std::vector<Directory> directories() const = 0;
    // Every entry in use, or those of one directory, in the order reelinfo lists them.
    std::vector<Entry> entries(const EntryListing& listing) const {
        std::vector<Entry> found;
        visit_entries(listing, [&found](const Entry& entry) {
            found.push_back(entry);
            return true;
        });
        return found;
    }
    std::vector<Entry> entries(std::optional<int> directory = std::nullopt) const {
        return entries(EntryListing{directory, false});
    }
    // The same entries, handed to `visit` one at a time until it returns false: an extractor
    // of thousands of small files need not hold them all at once.
    virtual void visit_entries(const EntryListing& listing,
                               const std::function<bool(const Entry&)>& visit) const = 0;
    // "Program", "Bytes", "Headerless", "Type X", ... and "line 10, program 60", "flag 0xFF":
    // the words ls shows for an entry.
    virtual std::string type_text(const Entry& entry) const = 0;
    virtual std::string parameters_text(const Entry& entry) const = 0;

    virtual ReadResult read(const Entry& entry, const ReadOptions& options) const = 0;
    ReadResult read(const Entry& entry) const { return read(entry, ReadOptions{}); }

    // Everything the checker finds in `scope` that makes a change unsafe, one line each as
    // reelinfo says it; empty for a sound image.
    virtual std::vector<std::string> damage(const WriteScope& scope) const = 0;

    virtual AddResult add(const NewEntry& entry) = 0;
    virtual void remove(const Entry& entry) = 0;
    virtual void rename(const Entry& entry, const FileName& name) = 0;
    virtual void set_label(const FileName& name) = 0;
    // Formats with directories only; false when no room is left for one.
    virtual bool make_directory(int /*number*/, const FileName& /*name*/) { return false; }
    virtual void remove_directory(int /*number*/) {}
    // The name of an existing directory; formats with directories only.
    virtual void rename_directory(int /*number*/, const FileName& /*name*/) {}
    // The bytes the files of the disk may still take, where the format can tell.
    virtual std::optional<std::uint64_t> free_bytes() const { return std::nullopt; }

    // Seals what the format keeps over the whole image (MB-02: the FAT checksum and its second
    // copy) and gives the bytes to write.
    virtual std::span<const std::uint8_t> finish() = 0;
    virtual std::span<const std::uint8_t> bytes() const = 0;
};

// Whether an image can be worked on.
enum class Opening {
    usable,
    not_image,   // not of this format at all
    unsupported, // of the format, but of a geometry the suite does not handle
    damaged,     // of the format, but not safe to read
};

struct Opened {
    Opening verdict = Opening::not_image;
    std::unique_ptr<DiskImage> image; // set when usable
};

struct DiskGeometry {
    std::uint32_t tracks = 0;
    std::uint32_t sectors_per_track = 0;
    std::uint32_t sides = 0;
};

// The geometry and name of a new image.
struct NewImage {
    std::optional<std::uint32_t> tracks, sectors_per_track, sides; // the format's default
    FileName label;
    std::uint32_t seed = 0; // for a disk ID drawn as the format's tools draw it

    // The geometry asked for, the format's `usual` where a value is not given.
    DiskGeometry geometry(const DiskGeometry& usual) const {
        return {tracks.value_or(usual.tracks), sectors_per_track.value_or(usual.sectors_per_track),
                sides.value_or(usual.sides)};
    }
};

// A disk format's factories: the operations a registry row holds.
class DiskFormat {
public:
    virtual ~DiskFormat() = default;
    // What the format's images can do at best, and the size of the largest, so that a program
    // can bound what it reads before it has an image (an image may say less: a D80 image of
    // another geometry is not writable).
    virtual Capabilities capabilities() const = 0;
    virtual std::size_t largest_image() const = 0;
    virtual Opened open(ByteBuffer bytes) const = 0;
    // A blank image; nothing for a geometry that geometry_refusal refuses.
    virtual std::unique_ptr<DiskImage> create(const NewImage& image) const = 0;
    // The geometry of a new image where NewImage leaves it open (none for a format without one).
    virtual DiskGeometry usual_geometry() const { return {}; }
    // Why create makes no image of this geometry ("D80 disks have 9 sectors a track"); empty
    // when it makes one.
    virtual std::string geometry_refusal(const DiskGeometry& /*geometry*/) const { return {}; }
    // damage() for an image file's bytes, whether or not it opens (`held`: how many of them
    // the file held, the rest being zeros a loader added).
    virtual std::vector<std::string> damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                            const WriteScope& scope) const = 0;
    // `headerless_index` counts the headerless files stored before this one in the run.
    virtual StoredAs stored_as(const SpectrumFile& file, std::size_t headerless_index) const = 0;
};

} // namespace reel::formats
