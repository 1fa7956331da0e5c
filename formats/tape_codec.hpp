#pragma once
// What every tape format does, behind one interface: everything downstream walks the suite's
// TAP blocks, so a tape format only reads its file into them (saying where each came from and
// what it could not take) and writes them out again. TAP and TZX today; the registry row holds
// the codec.

#include "common/memory.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::formats {

// Where a block of the TAP blocks came from in the file read: its block number (from 1) and
// offset as the user's file counts them.
struct TapePlace {
    std::size_t number = 0;
    std::size_t offset = 0;
    bool operator==(const TapePlace&) const = default;
};

struct TapeRead {
    ByteBuffer tap; // the TAP blocks; a TAP file's own bytes
    // One for each block of `tap`; empty where the file is TAP, whose blocks are their own
    // places (the walk's index plus 1, and the offset as it stands).
    std::vector<TapePlace> places;
    // What reading could not take as it stood, one line each, in words that follow "PATH: ".
    std::vector<std::string> warnings;
    // How many of them say a block was left out, so that a copy of the tape is not exact.
    std::size_t left_out = 0;
    // Why the file cannot be used at all (a frame that runs past its end), in the same words;
    // `tap` then holds only what came before. Nothing for a usable tape.
    std::optional<std::string> damage;
};

class TapeCodec {
public:
    virtual ~TapeCodec() = default;
    // Why a file taken for this format is plainly no tape (a text, a picture, zeros), in words
    // that follow "is not a TAP, TZX or PZX tape: "; empty when it may be one, cut short or not. A
    // format with a signature has nothing to say here: reading finds its damage.
    virtual std::string why_not_a_tape(std::span<const std::uint8_t> file) const = 0;
    // Reads a whole tape file of this format.
    virtual TapeRead read(ByteBuffer file) const = 0;
    // Puts the bytes a new tape file of this format starts with (its file header, when it has
    // one) at the end of `out`.
    virtual void start(ByteBuffer& out) const = 0;
    // Appends the whole blocks of a TAP tape to `out`, the blocks of this format's file after
    // its start (an extractor appends a file's blocks in pieces, each written as it fills). A
    // cut tail is no block and is left out.
    virtual void append(ByteBuffer& out, std::span<const std::uint8_t> tap) const = 0;
    // Appends one whole TAP block (length word, flag, payload, checksum) given in pieces, as
    // a file read from a disk lies in its sectors; the same bytes as `append` of the block.
    virtual void append_block(ByteBuffer& out,
                              std::span<const std::span<const std::uint8_t>> block) const {
        ByteBuffer whole;
        for (const auto piece : block) {
            whole.insert(whole.end(), piece.begin(), piece.end());
        }
        append(out, whole);
    }
    // Why blocks appended to an existing file of this format would be lost to every tape reader
    // (the file does not end where its last block ends), in words that follow "is not a whole
    // TAP tape: " with the format's title; nothing for a whole tape.
    virtual std::optional<std::string> cut(std::span<const std::uint8_t> file) const = 0;
};

} // namespace reel::formats
