// Tapes: every block as the converters' walk sees it, with the damage a loader would trip on.

#include "programs/reelinfo/report.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "tape/tape.hpp"

#include <cstdint>

namespace reel::info {

namespace {

std::int64_t i64(std::size_t v) {
    return static_cast<std::int64_t>(v);
}

void add_problem(FileReport& report, std::string kind, std::size_t block, std::size_t offset,
                 std::string message) {
    report.problems.push_back(
        {std::move(kind), {{"block", i64(block)}, {"offset", i64(offset)}}, std::move(message)});
}

BlockKind block_kind(TapeBlockKind kind) {
    switch (kind) {
    case TapeBlockKind::header:
        return BlockKind::header;
    case TapeBlockKind::body:
        return BlockKind::data;
    case TapeBlockKind::headerless:
        return BlockKind::headerless;
    case TapeBlockKind::broken:
        break;
    }
    return BlockKind::broken;
}

// The tail after the last block the walk found: fewer bytes than a block prefix.
void check_tail(FileReport& report, std::span<const std::uint8_t> tape, std::size_t offset,
                std::size_t number) {
    const std::size_t left = tape.size() - offset;
    if (left == 0) {
        return;
    }
    if (left < 2) {
        add_problem(report, "cut_block", number, offset,
                    strprintf("block %zu at offset %zu: the tape ends inside its length word",
                              number, offset));
        return;
    }
    const std::size_t whole = std::size_t{read_le16(tape.data() + offset)} + 2;
    if (whole <= left) {
        // Only a block of length 0 or 1 is whole in fewer bytes than a prefix.
        add_problem(report, "short_block", number, offset,
                    strprintf("block %zu at offset %zu has the length %zu, too short for a flag "
                              "and a checksum",
                              number, offset, whole - 2));
        check_tail(report, tape, offset + whole, number + 1);
        return;
    }
    add_problem(report, "cut_block", number, offset,
                strprintf("block %zu at offset %zu is cut short: %zu of its %zu bytes are missing",
                          number, offset, whole - left, whole));
}

} // namespace

FileReport inspect_tap(std::span<const std::uint8_t> tape) {
    FileReport report;
    report.format = Format::tap;
    TapeListing listing;
    TapeReader reader = make_tape_reader(tape);
    // The number of the header block still waiting for its data block, and the length it
    // announced.
    constexpr std::size_t kNone = SIZE_MAX;
    std::size_t pending_header = kNone;
    std::uint16_t pending_length = 0;
    const auto header_without_data = [&](std::size_t number) {
        const TapeBlockInfo& header = listing.blocks[number];
        add_problem(report, "header_without_data", number, header.offset,
                    strprintf("block %zu is a header that no data block follows", number));
    };
    while (const std::optional<TapeBlock> block = next_tape_block(reader)) {
        TapeBlockInfo info;
        info.number = listing.blocks.size();
        info.offset = block->offset;
        info.length = block->length;
        info.kind = block_kind(block->kind);
        const std::size_t whole = std::size_t{block->length} + 2;
        const std::size_t left = tape.size() - block->offset;
        if (block->length > 0) {
            info.flag = block->flag;
        }
        if (info.kind == BlockKind::broken) {
            add_problem(report, "short_block", info.number, info.offset,
                        strprintf("block %zu at offset %zu has the length %u, too short for a "
                                  "flag and a checksum",
                                  info.number, info.offset, block->length));
        } else if (whole > left) {
            add_problem(report, "cut_block", info.number, info.offset,
                        strprintf("block %zu at offset %zu is cut short: %zu of its %zu bytes "
                                  "are missing",
                                  info.number, info.offset, whole - left, whole));
        } else {
            // Flag, payload and checksum XOR to zero when the checksum holds.
            const auto bytes = tape.subspan(block->offset + 2, block->length);
            const std::uint8_t sum = xor_bytes(bytes.first(bytes.size() - 1));
            info.checksum_ok = sum == bytes.back();
            if (!*info.checksum_ok) {
                add_problem(report, "checksum", info.number, info.offset,
                            strprintf("block %zu: the checksum byte is 0x%02X, the block's "
                                      "bytes give 0x%02X",
                                      info.number, bytes.back(), sum));
            }
        }
        if (info.kind == BlockKind::header) {
            const TapeHeader header = read_tape_header(reader);
            info.header = HeaderFields{header.type, header.name, header.data_length, header.param1,
                                       header.param2};
        }
        if (info.kind == BlockKind::header || info.kind == BlockKind::data) {
            if (pending_header != kNone && info.kind == BlockKind::header) {
                header_without_data(pending_header);
            }
            if (pending_header != kNone && info.kind == BlockKind::data &&
                pending_length != block->payload_length()) {
                add_problem(report, "data_length_mismatch", info.number, info.offset,
                            strprintf("block %zu: its header announces %u bytes but it holds %d",
                                      info.number, pending_length, block->payload_length()));
            }
            pending_header = kNone;
            if (info.kind == BlockKind::header) {
                pending_header = info.number;
                pending_length = info.header->data_length;
            }
        }
        finish_tape_block(reader);
        listing.blocks.push_back(info);
    }
    if (pending_header != kNone) {
        header_without_data(pending_header);
    }
    check_tail(report, tape, std::min(reader.offset, tape.size()), listing.blocks.size());
    // Any file is a run of blocks to the walk; one whose very first block does not fit in it is
    // taken for what it most likely is, something else.
    if (!tape.empty() &&
        (listing.blocks.empty() || std::size_t{listing.blocks.front().length} + 2 > tape.size())) {
        FileReport unknown;
        unknown.problems.push_back(
            {"unknown_format",
             {},
             "neither a disk image nor a tape: its first block does not fit"});
        return unknown;
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::info
