#pragma once
// The rows of a TAP walk, which the TAP and the TZX listings both show.

#include "formats/report.hpp"
#include "tape/tape.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace reel::tape {

enum class RowKind { header, data, headerless, broken };

struct BlockRow {
    // 1 for the first block of the file, as every warning of the suite counts blocks.
    std::size_t number = 0;
    std::size_t offset = 0; // where its length word stands (on a TZX: its ID byte)
    std::uint16_t length = 0;
    std::optional<std::uint8_t> flag; // missing in a block of length 0
    RowKind kind = RowKind::headerless;
    std::optional<bool> checksum_ok; // missing when the block is cut short or has no checksum
    std::optional<TapeHeader> header;
    // A row may stand for a run of consecutive broken blocks, from this one on: how many, and
    // their bytes.
    std::size_t count = 1;
    std::size_t bytes = 0;
};

// What a walk found wrong, and what a conversion changes, in block order.
struct WalkFindings {
    std::vector<formats::Finding> problems;
    std::vector<formats::Finding> notes;
};

// The blocks of a TAP tape's bytes as the converters' walk sees them, and what is wrong with
// them added to `found`. With `runs`, consecutive blocks of length 0 or 1 are one row and one
// problem.
std::vector<BlockRow> walk_tap_blocks(std::span<const std::uint8_t> tape,
                                      const formats::BlockPlaceOf& place,
                                      const formats::DescribeContext& context, WalkFindings& found,
                                      bool runs);

// The cells of a block from its length on.
void block_cells(const BlockRow& b, formats::TableRow& row);
// The members of a block's object from "length" on.
void write_block_members(const BlockRow& b, formats::JsonWriter& json);

} // namespace reel::tape
