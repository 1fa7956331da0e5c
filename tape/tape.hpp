#pragma once
// TAP tape images: a plain run of blocks, each a length word, a flag byte, the payload and an
// XOR checksum. Readers walk a tape held whole in memory; the writer builds one there.

#include "common/memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace reel::tape {

// The 17 bytes a header block carries, in tape order.
struct TapeHeader {
    std::uint8_t type = 0;
    std::array<std::uint8_t, 10> name{};
    std::uint16_t data_length = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
};

inline constexpr std::size_t kHeaderSize = 17;
// A header block is a block of this length word with flag 0.
inline constexpr std::uint16_t kHeaderBlockLength = 19;
// The Spectrum's RAM, the most a loader can fill from one block.
inline constexpr std::size_t kRamBytes = 48 * 1024;
// The largest payload a length word can announce (65535 less flag and checksum).
inline constexpr std::size_t kMaxPayload = 65533;
// No tape file comes near this (a whole disk's files fit in a few MiB, and even a TZX of long
// recordings in tens): a larger file, or an endless device, is not a tape and is not read
// beyond it.
inline constexpr std::size_t kMaxTapeFile = std::size_t{256} << 20;
// How programs name that limit.
inline constexpr const char* kMaxTapeFileText = "256 MiB or more, larger than any tape";

std::array<std::uint8_t, kHeaderSize> header_bytes(const TapeHeader& header);
TapeHeader header_from_bytes(std::span<const std::uint8_t, kHeaderSize> bytes);

enum class BlockKind {
    header, // flag 0 and length 19
    body,   // a data block right after a header block: the data of the file it names
    // Any other data block, the first block of a tape included. A flag-0 block of another
    // length is a custom loader's own header, which the ROM never reads as one: the block after
    // it is a file of its own, not the data of the last real header.
    headerless,
    // A length word of 0 or 1 cannot even hold the flag and checksum. Such a block is reported
    // but carries no file and does not count as the previous block of the next one.
    broken,
};

struct TapeBlock {
    std::size_t offset = 0; // where the block's length word stands in the tape
    std::uint16_t length = 0;
    std::uint8_t flag = 0;
    std::uint8_t first_byte = 0; // the header's type byte for a header block
    BlockKind kind = BlockKind::headerless;

    // Flag, payload and checksum are counted by the length word; the payload is the rest.
    // Negative only for a broken block.
    int payload_length() const { return static_cast<int>(length) - 2; }
};

// One walk over a tape. The tape bytes must outlive the reader.
struct TapeReader {
    std::span<const std::uint8_t> tape;
    std::size_t offset = 0;    // where the next block starts
    std::size_t position = 0;  // where the next read_tape_bytes starts
    bool after_header = false; // the last block that was not broken was a header block
    TapeBlock block;           // the block next_tape_block returned last
};

// A walk from the head of the tape.
inline TapeReader make_tape_reader(std::span<const std::uint8_t> tape) {
    TapeReader reader;
    reader.tape = tape;
    return reader;
}

// The next block, or nothing at the end of the tape. Fewer than the 4 prefix bytes (length
// word, flag, first payload byte) left at the offset end the tape too: such a tail holds no
// block. Leaves the read position after the first payload byte.
std::optional<TapeBlock> next_tape_block(TapeReader& reader);

// Right after a header block: the 16 bytes after the type byte. Bytes the tape no longer holds
// read as zero.
TapeHeader read_tape_header(TapeReader& reader);

// Right after a data block: moves the read position back onto its first payload byte.
void seek_block_payload(TapeReader& reader);

// Reads from the read position on, across the end of the block into whatever follows; returns
// how many bytes the tape still held (the rest of `out` is left as it was).
std::size_t read_tape_bytes(TapeReader& reader, std::span<std::uint8_t> out);

// Only the length word moves the walk on, whatever the caller read of the block.
void finish_tape_block(TapeReader& reader);

// The bytes a tape file's blocks put around its payload: the header block (when there is one)
// and, when there is a data block, its length word and flag before the payload and its checksum
// after it.
struct FileFrame {
    std::array<std::uint8_t, 2 + 1 + kHeaderSize + 1 + 3> head{};
    std::size_t header_length = 0; // the header block's share of `head`: 0 or all of it
    std::size_t head_length = 0;
    bool has_body = false;
    std::uint8_t checksum = 0;

    std::span<const std::uint8_t> head_bytes() const { return std::span(head).first(head_length); }
    std::span<const std::uint8_t> header_block() const {
        return std::span(head).first(header_length);
    }
    // The data block's length word and flag.
    std::span<const std::uint8_t> body_head() const {
        return std::span(head).subspan(header_length, head_length - header_length);
    }
};

// The frame of a file whose data block carries `flag` (none: the file is its header block
// alone) and the pieces in order (the sectors of a disk file, say, which need not be copied
// together); nothing when the payload does not fit a length word.
std::optional<FileFrame> frame_tape_file(const std::optional<TapeHeader>& header,
                                         std::optional<std::uint8_t> flag,
                                         std::span<const std::span<const std::uint8_t>> pieces);

// Builds a tape in memory, block by block.
struct Writer {
    ByteBuffer bytes;
};

void write_header_block(Writer& writer, const TapeHeader& header);

// A data block written in pieces. The length word is written first, so the pieces must add up
// to exactly the announced payload length.
struct DataBlockWrite {
    std::uint8_t checksum = 0;
    std::size_t remaining = 0;
};

// False, writing nothing, when `payload_length` does not fit a length word.
bool start_data_block(Writer& writer, DataBlockWrite& block, std::uint8_t flag,
                      std::size_t payload_length);
// False, writing nothing, when the piece runs past the announced length.
bool write_data_piece(Writer& writer, DataBlockWrite& block, std::span<const std::uint8_t> piece);
// Writes the checksum; false, writing nothing, while announced bytes are still missing.
bool end_data_block(Writer& writer, DataBlockWrite& block);
// A whole data block in one call.
bool write_data_block(Writer& writer, std::uint8_t flag, std::span<const std::uint8_t> payload);

// A whole file: its header block when `header` is set, then its data block. False, writing
// nothing, when the payload does not fit a length word.
bool write_tape_file(Writer& writer, const std::optional<TapeHeader>& header, std::uint8_t flag,
                     std::span<const std::span<const std::uint8_t>> pieces);

// Where a tape stops being a run of whole blocks (its length when its blocks end exactly at its
// end). Only lengths are looked at, so a block with a wrong checksum is still whole.
std::size_t whole_blocks_end(std::span<const std::uint8_t> tape);

// A TAP tape has no signature, only its blocks: each holds at least a flag and a checksum, and
// the last ends exactly at the end of the file. Runs of zeros (empty blocks) or a file that only
// happens to walk are no tape.
bool looks_like_tap(std::span<const std::uint8_t> file);

// Why a file without a TZX signature is plainly no TAP tape, in words that follow "is not a TAP
// or TZX tape: "; empty when it may be one. Blocks that walk to the file's end (a tail too short
// for a block aside) make a tape when one of them could hold data; so does a file whose first
// block begins like a real tape's (a header block, or a data block with flag 0xFF no longer than
// the RAM it loads into), however its blocks end, since a tape may be cut short. Junk meets
// neither: text, pictures and programs announce blocks that run past their end, and zeros walk
// as blocks too short for any data. An empty file is an empty tape.
std::string why_not_a_tap(std::span<const std::uint8_t> file);

} // namespace reel::tape
