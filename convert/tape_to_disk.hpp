#pragma once
// The one path from a tape to a disk image that reelkit, reelvault and reelcopy share: the
// walk over the tape with its HEADER/DATABLOCK lines and warnings, and the run around it (read
// the tape, open the image or make a new one, walk, replace the image). What differs between
// the disk formats (how an entry is made, where its sectors go, the messages naming the
// format) lives behind DiskForTape.

#include "common/file_system.hpp"
#include "common/memory.hpp"
#include "common/options.hpp"
#include "common/program.hpp"
#include "convert/tape_changes.hpp"
#include "formats/registry.hpp"
#include "tape/tape.hpp"
#include "tape/tzx.hpp"

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel::convert {

// What a tape argument is when it is in fact a whole disk image ("an MB-02 disk image", "a D80
// disk image"); nothing for anything else. Only an image whose own description matches its
// size counts, so no real tape is mistaken for one.
std::optional<std::string_view> disk_image_kind(std::span<const std::uint8_t> file);

// The tape argument of a run that is the image it reads or writes, by any name
// (refuse_writing_over_input): "'TAPE' is the disk image itself, not a tape". `tape_is_input`
// for the converters, which read the tape and replace the image; the extractors read the image
// and write the tape.
std::optional<Failure> refuse_tape_that_is_image(FileSystem& fs, const std::string& tape_path,
                                                 const std::string& image_path, bool tape_is_input);

// The kinds of file the suite knows, as the lines that name them say them.
using formats::kD80Kind;
using formats::kMb02Kind;
using formats::kTapKind;
using formats::kTzxKind;

// What a file that a program refused as not `expected` is instead, told by the signs each
// format starts with (a TAP tape: whole blocks to its end); nothing when it shows none, or
// only those of `expected` (a damaged file of the right kind is not another kind).
std::optional<std::string_view> other_kind(std::span<const std::uint8_t> file,
                                           std::string_view expected);

// A failure that refused the file at `path` as not `expected`, with "'PATH' is KIND, not
// EXPECTED" as its last detail when the file is of another kind the suite knows.
Failure refused_as_other_kind(Failure failure, const std::string& path,
                              std::optional<std::string_view> kind, std::string_view expected);

// Where the walk and the disks write as the work goes: the progress lines as the console says,
// warnings to `err` as "NAME: warning: ..." lines. What stops the run is handed up instead.
using Report = Console;

// -n/--name NAME: the name of the directory or disk that a converter creates. A name is stored
// in ten bytes; one that does not fit is refused rather than cut.
inline constexpr OptionSpec kNameOption{'n', "name", true, 10};
// Its line in the help, for a program that creates `what` ("directory", "disk").
std::string name_option_help(std::string_view what);

// A new directory or disk that no -n/--name names takes its name from a path, as typed, up to
// the first '.' (at most 10 bytes). When that gives a name no user means (empty, or holding a
// directory separator), the user hears it once the image holds it, unless quiet: "PROGRAM:
// warning: new WHAT named 'NAME' after the path 'PATH'; choose a name with -n NAME".
void warn_of_name_from_path(const Report& report, std::string_view what, std::string_view path);

// The name the last -n/--name gives, or nothing.
std::optional<std::string> given_name(const ParsedArguments& parsed);

// A tape file's bytes made ready for the TAP walk, read by the codec of its format: a TZX
// file's are replaced by the equivalent TAP tape, a TAP file's stay as they are. Each warning
// goes to `report.err` as "PROGRAM: warning: PATH: TEXT", those of blocks left out counted as
// not kept. A damaged tape is refused, kExitNotImage
// with "PATH: TEXT", and its bytes are not to be used: a TZX frames every block, so unlike a
// TAP's cut end its damage is certain, and nothing of it is to be stored.
// `places`, when given, gets the file's block of each block of the TAP tape (none for a TAP
// file).
std::optional<Failure> take_tape_as_tap(ByteBuffer& bytes, const Report& report,
                                        std::string_view path,
                                        std::vector<formats::TapePlace>* places = nullptr);

// Why a disk cannot take a tape's file: the program's own line ("Disk full!!!\n", ...) and, for
// the line that follows it on standard error, what is full ("the disk is full").
struct StoreStop {
    std::string_view message;
    std::string full;
};

// Where the walk puts a tape's files: any disk image, each file added as its format stores a
// tape's file (the name stored_as gives it, the byte after its data on the tape with it), into
// `directory` where the format has directories. `words` says, in the program's own words, why
// the disk takes no more.
class TapeFileStore {
public:
    using Words = std::function<StoreStop(formats::AddResult)>;
    TapeFileStore(formats::DiskImage& image, const formats::DiskFormat& format, int directory,
                  Words words);

    // A header block: the next data block is its file.
    void header(const tape::TapeHeader& header);
    // A data block that no header announced: the file it makes on its own.
    void headerless(const tape::TapeBlock& block);
    // Stores the data block's payload (`rest` is the tape from its first payload byte on, so it
    // may be shorter than the payload; what it lacks is stored as zeros) under the file the last
    // header or headerless block made. What stops the walk, or nothing.
    std::optional<StoreStop> store(const tape::TapeBlock& block,
                                   std::span<const std::uint8_t> rest);

private:
    formats::DiskImage& image_;
    const formats::DiskFormat& format_;
    Words words_;
    // The file the walk met last; its data buffer is kept from file to file.
    formats::NewEntry entry_;
    std::size_t headerless_ = 0;
};

// What a walk warns about: the changes the conversion makes to the tape at `path`, each said
// as the walk meets its block, the blocks named as the user's file numbers them.
struct TapeWarnings {
    std::string_view path;
    std::vector<TapeChange> changes;
    BlockNamer name = tap_block_name;
};

// A tape argument's bytes made ready for the walk as take_tape_as_tap makes them, once they are
// known to be a tape: a disk image given as the tape (swapped arguments), or a file plainly no
// tape, is refused, kExitNotImage. A tape cut short is still taken.
std::optional<Failure> tape_for_walk(ByteBuffer& bytes, const std::string& path,
                                     const Report& report, std::vector<formats::TapePlace>& places);

// What a walk of `tape` (made ready by tape_for_walk, which gave `places`, kept for the
// warnings' lifetime) into a directory of `disk` that holds `on_disk` warns about.
TapeWarnings tape_warnings(std::span<const std::uint8_t> tape, std::string_view path,
                           const formats::Format& disk, const std::vector<FileKey>& on_disk,
                           const std::vector<formats::TapePlace>& places);

// Walks the tape, reporting every block as progress, and hands its files to `store`. Nothing
// when the whole tape was walked; the store's stop message, kExitStopped, when it ended early,
// with one detail: what is full and how many of the tape's files fit before it.
// Every change up to the block the walk ends at is warned about on `report.err`, and counted in
// `report.not_kept` when the disk does not keep what the tape held.
std::optional<Failure> walk_tape(std::span<const std::uint8_t> tape, TapeFileStore& store,
                                 const Report& report, const TapeWarnings& warnings = {});

// An existing image's bytes, or what kept the image path from giving them.
enum class ImageSource {
    existing,   // `bytes` holds the file's first bytes, at most the image size
    missing,    // there is no image yet: a new one is made
    not_a_file, // a directory, device or FIFO: nothing that can be replaced
    unreadable, // there but cannot be read; it must not be replaced by a new image
};
struct ImageFile {
    ImageSource source = ImageSource::missing;
    ByteBuffer bytes;
    std::uint64_t length = 0; // of the whole file, which may hold more than `bytes`
    std::string reason;       // why it is not_a_file or unreadable
};

// Opens the image at `path` for a run that will replace it. Bytes beyond `image_size` are not
// part of the disk; reading stops there, so that not even an endless file is slurped.
ImageFile open_image_file(FileSystem& fs, const std::string& path, std::size_t image_size);

// A disk format as the tape-to-disk run needs it: the program's own image, checks and words.
class DiskForTape {
public:
    virtual ~DiskForTape() = default;
    // The image size a file is read up to.
    virtual std::size_t image_size() const = 0;
    // The size an existing image file must have to hold the whole disk its own geometry names;
    // 0 when it names none.
    virtual std::size_t whole_size(std::span<const std::uint8_t> file) const = 0;
    // Takes the existing image's bytes (the first of the file's `length`) or, with none, makes a
    // new image; checks that it can be written to. Why the image is refused, or nothing to go
    // on; warnings go to `report.err`.
    virtual std::optional<Failure> open(std::optional<ByteBuffer> existing, std::uint64_t length,
                                        const Report& report) = 0;
    // Once the image is open: its format, the image, the directory the files go to (-1 on a
    // format without directories) and the files it holds.
    virtual const formats::Format& format() const = 0;
    virtual formats::DiskImage& image() = 0;
    virtual int directory() const { return -1; }
    virtual std::vector<FileKey> directory_keys() = 0;
    // Why the disk takes no more: the program's own line and what is full.
    virtual StoreStop stop(formats::AddResult result) const = 0;
    // What it takes, as other_kind names it.
    virtual std::string_view kind() const = 0;
    // The directory or disk ("directory 3", "disk") that the run made and named after a path,
    // no -n/--name naming it, and that path: warned about once the image is written.
    struct NamedAfterPath {
        std::string what;
        std::string path;
    };
    virtual std::optional<NamedAfterPath> named_after_path() const { return std::nullopt; }
    // "Can't create ... image file '%s'!\n"
    virtual std::string cannot_create_message(const std::string& path) const = 0;
};

// The run of a tape-to-disk program once its command line is known to be right: what failed
// it, or nothing. Running out of memory is left to the program's frame, which prints
// kNoMemoryMessage. A tape path of "-" is standard input, `in`.
std::optional<Failure> tape_to_disk(FileSystem& fs, std::istream& in, const std::string& tape_path,
                                    const std::string& image_path, DiskForTape& disk,
                                    const Report& report);

// What the tape and disk programs print when memory runs out; they end with kExitCannotOpen.
inline constexpr std::string_view kNoMemoryMessage = "Can't alloc memory for disk image!\n";

} // namespace reel::convert
