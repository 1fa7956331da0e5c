#pragma once
// TZX tapes: a 10-byte file header and a run of blocks, each an ID byte and a body whose length
// the ID's rule gives. Reading turns a TZX into the TAP bytes of the same Spectrum data blocks,
// so that everything downstream walks one format; writing puts TAP blocks into standard speed
// blocks.

#include "common/memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::tape {

inline constexpr std::array<std::uint8_t, 8> kTzxSignature = {'Z', 'X', 'T', 'a',
                                                              'p', 'e', '!', 0x1A};
// Signature, major and minor version.
inline constexpr std::size_t kTzxHeaderSize = 10;
// What the writer puts in a new file's header.
inline constexpr std::uint8_t kTzxMajor = 1;
inline constexpr std::uint8_t kTzxMinor = 20;
// The gap a ROM loader wants after each block.
inline constexpr std::uint16_t kTzxPauseMs = 1000;

// True when the bytes begin with the TZX signature (header complete or not).
bool is_tzx(std::span<const std::uint8_t> bytes);

// What reading does with a block of one ID.
enum class TzxAction {
    take,              // standard speed data: always a TAP block
    take_whole_bytes,  // turbo or pure data: a TAP block when its bytes are whole and fit one
    skip_quietly,      // no data: timing, structure and information blocks
    skip_with_warning, // data that cannot become a TAP block byte for byte
};

// The length of a block's body (the bytes after its ID) is `base` plus `unit` times the
// `width`-byte little-endian count at `count_at` in the body; width 0 means a fixed length.
struct TzxBlockType {
    std::uint8_t id = 0;
    const char* name = "";
    std::uint8_t base = 0;
    std::uint8_t count_at = 0;
    std::uint8_t width = 0;
    std::uint8_t unit = 1;
    TzxAction action = TzxAction::skip_with_warning;
    std::uint8_t bits_at = 0; // for blocks taken when whole: where the last byte's used bits are
};

// Every ID the format has defined, in ID order.
std::span<const TzxBlockType> tzx_block_types();
// The type of an ID; an ID the table lacks gets the rule every block added after version 1.0
// follows (a DWORD length right after the ID), named "unknown" and skipped with a warning.
const TzxBlockType& tzx_block_type(std::uint8_t id);

struct TzxBlock {
    std::size_t number = 0; // 1 for the first block of the file
    std::size_t offset = 0; // where the ID byte stands in the file
    std::uint8_t id = 0;
    std::span<const std::uint8_t> body; // the bytes after the ID
    const TzxBlockType* type = nullptr;
    // What its contents say against its frame or against the blocks around it; empty when
    // nothing. Such a block is not to be believed, but it is skipped, not the end of the walk.
    std::string fault;
    // The fault is only in where a player would go next (see TzxFault).
    bool fault_in_flow = false;
};

// What checking a block needs from the blocks before it and from the whole file.
struct TzxStructure {
    std::size_t blocks = 0; // in the file, up to a damaged one
    bool in_group = false;
    bool in_loop = false;
};

// What is wrong inside a framed block. Counts (text strings, selections, generalized data
// symbols) must fill the block exactly, fields must hold a value the format defines, jumps,
// calls and selections must name a block of the file, and groups and loops must neither nest
// nor end unopened.
struct TzxFault {
    std::string text; // in words that follow "it is malformed: "; empty when nothing is wrong
    // Only where a player would go next is wrong (groups, loops, jumps, calls, selections): the
    // frame holds and no data byte depends on it, so it puts nothing at risk.
    bool flow = false;
};
TzxFault tzx_block_fault(const TzxBlock& block, TzxStructure& structure);

// One walk over a TZX held whole in memory, block by block in file order. Loops, jumps and calls
// are not followed: a tape's blocks are its contents, not a program to run.
struct TzxReader {
    std::span<const std::uint8_t> bytes;
    std::size_t offset = kTzxHeaderSize; // where the next block starts
    std::size_t number = 0;              // blocks returned so far
    TzxStructure structure;
    // Set when the file header or a block runs past the end of the file: the walk stops there.
    std::optional<TzxBlock> damaged;
    // Where archive-info blocks stand that are framed by their text strings, not by their length
    // word, in file order: some tools wrote that word wrong, and only the strings' end makes
    // the blocks after it chain to the end of the file.
    std::vector<std::size_t> framed_by_strings;
};

// Checks the file header; a reader whose `damaged` is set when the file is too short for it.
// Blocks are framed by their length rule; an archive-info block whose text strings end elsewhere
// is framed by its strings instead when that alone makes every block end inside the file, the
// last exactly at its end.
TzxReader make_tzx_reader(std::span<const std::uint8_t> bytes);
// The next block, or nothing at the end of the file or at a damaged block.
std::optional<TzxBlock> next_tzx_block(TzxReader& reader);

// Why a block or the file earns a warning.
enum class TzxWarningKind {
    version,      // a major version other than 1; read all the same
    partial_byte, // turbo or pure data whose last byte uses fewer than 8 bits
    too_long,     // turbo or pure data longer than a TAP block can hold
    not_data,     // its contents cannot become a TAP block byte for byte
    unknown_id,   // skipped by its length word
    malformed,    // its contents disagree with its frame (TzxBlock::fault)
};

struct TzxWarning {
    TzxWarningKind kind = TzxWarningKind::not_data;
    std::size_t number = 0; // block number; 0 for the file header
    std::size_t offset = 0;
    std::uint8_t id = 0;
    std::uint32_t detail = 0; // the version's major byte, the used bits or the data length
    std::string fault;        // what is wrong with a malformed block
};

// What reading makes of one block: the bytes of a TAP block (flag to checksum; the TAP length
// word is their count), or a warning, or neither for a block skipped quietly.
struct TzxBlockData {
    bool taken = false;
    std::span<const std::uint8_t> data;
    std::optional<TzxWarning> warning;
};
TzxBlockData tzx_block_data(const TzxBlock& block);

// Where a block of the equivalent TAP tape came from: its TZX block's number and offset.
struct TzxPlace {
    std::size_t number = 0;
    std::size_t offset = 0;
};

struct TzxTape {
    ByteBuffer tap;               // the equivalent TAP tape
    std::vector<TzxPlace> places; // one for each block of `tap`, in order
    std::vector<TzxWarning> warnings;
    // The block that runs past the end of the file (number 0: the file header). A damaged tape
    // is not to be used: `tap` then holds only the blocks before it.
    std::optional<TzxBlock> damaged;
};

// Reads a whole TZX file (signature included). `each`, when given, sees every block as it is
// read, with what reading makes of it, so that a caller listing the blocks reads the file once.
using TzxBlockVisitor = std::function<void(const TzxBlock&, const TzxBlockData&)>;
TzxTape tzx_to_tap(std::span<const std::uint8_t> bytes, const TzxBlockVisitor& each = {});
// The block of a TZX file that runs past its end (number 0: the file header), or nothing when
// every block ends inside the file.
std::optional<TzxBlock> tzx_damage(std::span<const std::uint8_t> bytes);
// True when the file has a whole header and every block ends inside the file.
bool tzx_is_whole(std::span<const std::uint8_t> bytes);

// "TZX block N (ID 0xNN, name) at offset N", as every line about a block names it.
std::string tzx_block_text(std::size_t number, std::uint8_t id, std::size_t offset);
// One line for a warning or for the damage, without the program's prefix.
std::string tzx_warning_text(const TzxWarning& warning);
std::string tzx_damage_text(const TzxBlock& damaged);

// The header of a new file.
std::array<std::uint8_t, kTzxHeaderSize> tzx_file_header();
// The bytes that turn a TAP block (its length word, flag, payload and checksum), written right
// after them, into a standard speed block.
std::array<std::uint8_t, 3> tzx_standard_block_prefix(std::uint16_t pause_ms = kTzxPauseMs);
// Appends every whole block of a TAP tape as a standard speed block. A cut tail (fewer bytes
// than its length word announces) is not a block and is left out.
void append_tap_as_tzx(ByteBuffer& out, std::span<const std::uint8_t> tap);

} // namespace reel::tape
