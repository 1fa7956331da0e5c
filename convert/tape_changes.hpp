#pragma once
// What storing a tape on a disk changes: every block whose bytes or fields do not come back
// from the disk as they stood on the tape. The converters warn about each before they store
// the block; reelinfo lists them for the tape, so that checking a tape tells ahead what a
// conversion will do. Both take them from here, so they always agree.

#include "formats/registry.hpp"
#include "formats/spectrum_file.hpp"
#include "tape/tape.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::convert {

using formats::FileKey;

enum class ChangeKind {
    cut_block,           // the tape ends inside the block: what is missing is stored as zeros
    tail,                // fewer bytes after the last block than a block needs: not stored
    checksum,            // wrong checksum: stored as read, an extracted tape gets a right one
    header_without_data, // followed by another header or the end of the tape: not stored
    data_length,         // the header announces another length than the block holds
    // The disk gives a field of the file back otherwise (D80: a tape type above 3 as 3, zero
    // bytes at the end of the name as spaces, a header's data block with flag 0xFF).
    type_not_kept,
    name_not_kept,
    flag_not_kept,
    duplicate_name, // the directory already holds a file of that type and name
};

// Whether the disk gives the block's file back otherwise than the tape held it, which --strict
// fails a run for: every change but a duplicate name, whose files both come back whole.
bool not_kept(ChangeKind kind);

struct TapeChange {
    ChangeKind kind = ChangeKind::checksum;
    std::size_t index = 0;  // the block's place in the walk, from 0 (broken blocks counted)
    std::size_t offset = 0; // where its length word stands in the walked tape
    // cut_block: bytes missing and the block's whole size; tail: the bytes left and the
    // block's whole size (0 when even its length word is cut); data_length: announced and held;
    // checksum: the byte and what the block's bytes give; type and flag: the value and what
    // comes back; name: 1 when only zero bytes at its end come back as spaces, otherwise 0.
    std::size_t first = 0;
    std::size_t second = 0;
    // data_length: the file's bytes that lie beyond the end of the tape file (stored as zeros).
    std::size_t beyond_end = 0;
    // duplicate_name: the block of the tape that gave the same key before, or none when the
    // directory held it before the run.
    std::optional<std::size_t> earlier;
    FileKey key;         // duplicate_name: the file's key; name_not_kept: the name that comes back
    bool header = false; // cut_block: a header, of which nothing is stored
    // type, name and flag not kept: the disk that gives them back otherwise.
    const formats::Format* disk = nullptr;
};

// The changes a conversion of `tape` (TAP bytes) to `disk`, a row with disk operations, makes,
// in walk order, where the directory already holds the files `on_disk`.
std::vector<TapeChange> tape_changes(std::span<const std::uint8_t> tape,
                                     const formats::Format& disk,
                                     const std::vector<FileKey>& on_disk = {});

// How the user finds a block of the walk in the file they named: its number (from 1) and the
// offset its message gives (a TZX block's own).
struct BlockName {
    std::size_t number = 0;
    std::size_t offset = 0;
};
using BlockNamer = std::function<BlockName(std::size_t index, std::size_t offset)>;

// A TAP tape's own numbering: the walk's index plus 1, the offset as it stands.
BlockName tap_block_name(std::size_t index, std::size_t offset);

// One line for a change, without program or path: what the block holds and what a disk keeps.
std::string change_text(const TapeChange& change, const BlockNamer& name);

} // namespace reel::convert
