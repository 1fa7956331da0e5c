#pragma once
// What reeldisk's subcommands share: the run, how an image is opened, changed and written back
// whole, and how its files are found and named. Each subcommand lives in a file of its own and
// hands up a Refusal when it cannot do its work.

#include "common/failure.hpp"
#include "common/file_system.hpp"
#include "common/options.hpp"
#include "common/program.hpp"
#include "convert/tape_output.hpp"
#include "formats/registry.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace reel::reeldisk {

using convert::kKeepGoingOption; // and kStrictOption, which every converter takes
inline constexpr OptionSpec kForceOption{'f', "force", false};
inline constexpr OptionSpec kTapOption{0, "tap", false};
inline constexpr OptionSpec kNameOption{'n', "name", true};
inline constexpr OptionSpec kCodeOption{0, "code", true};
inline constexpr OptionSpec kProgramOption{0, "program", true};
inline constexpr OptionSpec kHeaderlessOption{0, "headerless", true};
inline constexpr OptionSpec kDirPerTapeOption{0, "dir-per-tape", false};
inline constexpr OptionSpec kRawOption{0, "raw", false};
inline constexpr OptionSpec kFormatOption{0, "format", true};
inline constexpr OptionSpec kGeometryOption{0, "geometry", true};

struct Run {
    FileSystem& fs;
    Streams io;
    std::string program;
    bool quiet = false;
    std::vector<GivenOption> options;
    std::uint32_t seed = 0; // the disk ID of a new image

    // The progress of a change: what it did, once it is written.
    std::ostream& progress() const { return io.out; }

    const GivenOption* option(const OptionSpec& spec) const {
        const GivenOption* found = nullptr;
        for (const GivenOption& given : options) {
            if (given.spec->long_name == spec.long_name) {
                found = &given; // the last one given wins, as in GNU tools
            }
        }
        return found;
    }
};

// What a subcommand hands up when it cannot do its work; the frame prints it.
using Refusal = std::optional<Failure>;

// "NAME: WHY" and the pointer to --help, exit code 1.
Failure usage_failure(const Run& run, std::string_view why);
// "NAME: PATH: TEXT"
Failure refusal(int code, const std::string& path, const std::string& text);

// --- What reeldisk knows of the disk formats before it has an image ---

std::vector<const formats::Format*> disk_formats();
// The most that any format's images take, so that options and host files are judged before the
// image is read; the image's own capabilities judge them again once it is.
std::size_t image_read_limit();
std::uint64_t longest_file();
std::size_t longest_name();
std::size_t longest_label();

// "an MB-02 image"
std::string image_words(const formats::Format& row);
// "not an MB-02 or D80 image"
std::string no_image_words();
std::string too_long_file(std::uint64_t largest);
std::string no_name_words(std::string_view given, std::size_t length);

// The name of a directory made for the files of the file at `path`: its name up to the first
// '.', as the converters name one.
formats::FileName name_after_path(std::string_view path, const formats::NameForm& form);

// A number typed in decimal, or in hex after 0x.
std::optional<unsigned> parse_value(std::string_view text, unsigned max);

// The host file's name up to its first '.', at most `length` characters.
std::vector<std::uint8_t> default_name(const std::string& host, std::size_t length);

// --- The image ---

struct Disk {
    const formats::Format* format = nullptr;
    std::unique_ptr<formats::DiskImage> image;

    formats::Capabilities can() const { return image->capabilities(); }
};

// Reads and opens the image; why it cannot be used, when it cannot. With `for_change`, an image
// the format's checker finds anything wrong with is refused as well, saying what.
// An image given as "-" is read from standard input.
Refusal open_image(const Run& run, const std::string& path, Disk& disk, bool for_change);
// The same for an image already read.
Refusal open_image_bytes(const std::string& path, ByteBuffer bytes, Disk& disk, bool for_change);

// A change of the image: `change` works on the disk in memory and gives why it refused, or
// nothing and the lines that say what it did. The image is held against other runs from before
// it is read until it is replaced, and replaced only whole and only when the checker finds it
// sound. With `create_as`, a missing image is made new in that format, of its usual geometry.
using Change = std::function<Refusal(Disk&, std::vector<std::string>&)>;
Refusal change_image(const Run& run, const std::string& path, const Change& change,
                     const formats::Format* create_as = nullptr);
// Seals the image and replaces `path` with it, but only when the checker finds it sound; then
// prints the lines of `done`. The caller holds the path.
Refusal write_image(const Run& run, const std::string& path, formats::DiskImage& image,
                    const std::vector<std::string>& done);

// --- The subcommands that have files of their own ---

// new IMAGE: a blank image of any format and geometry reeldisk writes.
Refusal make_image(const Run& run, const std::vector<std::string>& operands);

std::string listing_line(const std::string& form, const Disk& disk, const formats::Entry& file);
std::optional<int> directory_of(std::optional<std::uint8_t> directory);

// The one file `text` names, or why there is none.
std::variant<formats::Entry, Failure> find_file(const Run& run, const std::string& image,
                                                const Disk& disk, const std::string& text);
// An entry of a kind the suite cannot interpret is listed but kept as it is: exit code 3.
Refusal refuse_unknown(const std::string& image, const std::string& text,
                       const formats::Entry& file, std::string_view verb);
// The files of the same directory (or of a disk without directories) called `name`, but for the
// one at `except_offset`.
std::vector<formats::Entry> same_name(const Disk& disk, int directory,
                                      const std::vector<std::uint8_t>& name,
                                      std::size_t except_offset = std::size_t(-1));
bool directory_exists(const Disk& disk, int number);
std::string directory_line(const Disk& disk, const formats::Directory& directory);
// "a D80 image has no directories"
Failure no_directories(const Run& run, const Disk& disk);
Failure no_directory_number(const Run& run, std::string_view text);

// The files a place inside an image names, as cp and get take it: every file ("") or a
// directory's ("3/"), one by its name or number as ls prints it, or those a wildcard matches
// ("3/GAME*"), with the forms ls prints for them.
struct NamedFiles {
    std::vector<formats::Entry> files;
    std::vector<std::string> forms;
    bool many = false; // a directory's or a wildcard's: any number of files
};
std::variant<NamedFiles, Failure> files_named(const Run& run, const Disk& disk,
                                              const std::string& image, const std::string& text);

// --- Subcommands of their own files ---

// cp SOURCE... DEST
Refusal copy(const Run& run, const std::vector<std::string>& operands);
// Whether a host file is a tape by its content: put stores a tape's files, not the tape.
bool is_tape(std::span<const std::uint8_t> bytes, std::string_view path);
// put of such a tape: its files into `directory` (where the image has directories), as cp
// stores them.
Refusal import_tape(const Run& run, const std::string& host, ByteBuffer bytes,
                    const std::string& image, std::optional<std::uint8_t> directory);

} // namespace reel::reeldisk
