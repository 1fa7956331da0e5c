#pragma once
// The tape the extractors (unreel from D80 images, unvault from MB-02 images) append to. Both
// open it the same way and write the same blocks, as TAP or as TZX, so they behave as one.

#include "common/file_system.hpp"
#include "common/memory.hpp"
#include "common/options.hpp"
#include "common/program.hpp"
#include "formats/registry.hpp"
#include "tape/tape.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace reel::convert {

struct TapeOutput {
    // Held from before an existing tape is read until the run ends, past the new tape's
    // commit: runs appending at once take turns, each after the blocks of the one before.
    std::unique_ptr<FileLock> lock;
    std::unique_ptr<OutputFile> file;
    const formats::Format* format = &formats::format(formats::FormatId::tap);
    // The blocks of the files appended since the last write, in the tape's format, written
    // once they reach `piece` bytes. A tape file rebuilt beside itself takes large pieces: a
    // write for each file of a full image would cost more than the whole rest of the run. A
    // stream, device or FIFO takes each file as it comes (0), as a reader at its other end
    // would have it, and a write that fails there stops the run at that file.
    std::size_t piece = 0;
    ByteBuffer pending;
    std::vector<std::span<const std::uint8_t>> block; // a data block's parts, on their way in
};

// A tape argument that is a plain directory number (0 to 255) and no file is far likelier a
// forgotten argument than a tape meant to be called so: refused with a word on how to name such
// a tape, kExitUsage. Nothing for any other tape.
std::optional<Failure> refuse_number_as_tape(FileSystem& fs, const std::string& tape_path);

// Opens the tape at `tape_path` for appending the files of an image (which the caller has made
// sure is not the tape: refuse_tape_that_is_image). "-", and a
// device or FIFO that is standard output, is `standard_output`, which takes a new TAP tape (a
// stream has no name to make it TZX, and nothing of it can be read back). Any other device or
// FIFO takes the blocks straight; a tape file is rebuilt beside itself, its old bytes and then
// the new blocks, and put in place only when the run is over, so that it is at every moment
// either the old tape or the new one. Only a whole tape is appended to, in its own format:
// blocks after a cut one, or after the bytes of something else, would be lost to every tape
// reader. A new or empty tape is TZX when its name says so, TAP otherwise. A run that waits for
// another one holding the tape says so on the console while it waits. Why the tape is refused,
// or nothing.
std::optional<Failure> open_tape_for_append(FileSystem& fs, const std::string& tape_path,
                                            const Console& console, std::ostream& standard_output,
                                            TapeOutput& tape);

// Appends one file's blocks, the payload from `pieces`, in the tape's format (in a TZX each
// block becomes a standard speed block). The blocks are written a large piece at a time, the
// last ones by finish_tape; false once a write failed.
bool write_tape_file(TapeOutput& tape, const tape::FileFrame& frame,
                     std::span<const std::span<const std::uint8_t>> pieces);

// Appends whole TAP blocks, as write_tape_file does a file's.
bool write_tape_blocks(TapeOutput& tape, std::span<const std::uint8_t> tap);

// A file of the image that cannot be read whole ends the walk over the files: "Disk error!!!",
// after `line`, the file's progress line, when the run is quiet, so that it still names it.
Failure disk_error(const Console& console, const std::string& line);

// How an extractor's walk over the image's files ended.
struct Extraction {
    // What ended the walk early (a disk error) or fails the run all the same (a skipped file).
    std::optional<Failure> stop;
    bool written = true; // false when the tape did not take every block
};

// The end of an extractor's run once its walk is over: the tape put in place with every file
// the walk wrote, or dropped after a write that failed. What failed the run: the walk's stop,
// followed by the tape that could not be written; nothing when the run succeeded.
std::optional<Failure> finish_tape(TapeOutput& tape, Extraction walked,
                                   const std::string& tape_path);

// --keep-going, which the extractors take, and its line in their help.
inline constexpr OptionSpec kKeepGoingOption{0, "keep-going", false};
inline constexpr std::string_view kKeepGoingOptionHelp =
    "      --keep-going pass over a broken file and take every whole one\n";

// What an extractor's walk does with what it cannot read whole. Without --keep-going the first
// broken file ends the walk, the whole files before it kept, as it always did. With it a rescue
// of a damaged image takes every whole file and says what it passed over.
struct BrokenFiles {
    bool keep_going = false;
    std::size_t files = 0;      // broken files passed over
    bool damage_passed = false; // a damaged part of the image passed over
};

// A file of the image that cannot be read whole, `line` its progress line, `file` its name as
// that line shows it and `why` what is wrong: disk_error's failure, or with --keep-going a
// warning, "PROGRAM: warning: IMAGE: FILE skipped: WHY", and nothing, so that the walk goes on.
std::optional<Failure> broken_file(const Console& console, BrokenFiles& broken,
                                   const std::string& image, const std::string& line,
                                   std::string_view file, std::string_view why);

// A part of the image that can be followed only in part: with --keep-going a warning,
// "PROGRAM: warning: IMAGE: TEXT", and true, the walk taking what it can follow; false without
// it, the image refused as it always was.
bool pass_over_damage(const Console& console, BrokenFiles& broken, const std::string& image,
                      std::string_view text);

// The end of a walk that passed over anything: kExitStopped, the tape holding every whole file,
// and "IMAGE: N broken files skipped" when there were any. Nothing when it passed over nothing.
std::optional<Failure> passed_over(const BrokenFiles& broken, const std::string& image);

} // namespace reel::convert
