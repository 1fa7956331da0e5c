#pragma once
// The tape the extractors (unreel from D80 images, unvault from MB-02 images) append to. Both
// open it the same way and write the same blocks, as TAP or as TZX, so they behave as one.

#include "common/file_system.hpp"
#include "common/program.hpp"
#include "tape/tape.hpp"
#include "tape/tzx.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace reel::convert {

struct TapeOutput {
    std::unique_ptr<OutputFile> file;
    tape::Format format = tape::Format::tap;
};

// Opens the tape at `tape_path` for appending the files of the image at `image_path`. A device
// or FIFO takes the blocks straight; a tape file is rebuilt beside itself, its old bytes and
// then the new blocks, and put in place only when the run is over, so that it is at every
// moment either the old tape or the new one. Only a whole tape is appended to, in its own
// format: blocks after a cut one, or after the bytes of something else, would be lost to every
// tape reader. A new or empty tape is TZX when its name says so, TAP otherwise. The exit code
// of a refusal (its message printed), or nothing.
std::optional<int> open_tape_for_append(FileSystem& fs, const std::string& image_path,
                                        const std::string& tape_path, std::string_view program,
                                        Streams io, TapeOutput& tape);

// Appends one file's blocks in one write, the payload straight from `pieces`: in a TZX each
// block becomes a standard speed block.
bool write_tape_file(TapeOutput& tape, const tape::FileFrame& frame,
                     std::span<const std::span<const std::uint8_t>> pieces);

// The extractors' message for a tape that cannot be made or written.
std::string cannot_create_tape(const std::string& tape_path);

} // namespace reel::convert
