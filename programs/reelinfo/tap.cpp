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

BlockKind block_kind(tape::BlockKind kind) {
    switch (kind) {
    case tape::BlockKind::header:
        return BlockKind::header;
    case tape::BlockKind::body:
        return BlockKind::data;
    case tape::BlockKind::headerless:
        return BlockKind::headerless;
    case tape::BlockKind::broken:
        break;
    }
    return BlockKind::broken;
}

Finding short_block(const BlockPlace& at, std::size_t length) {
    return block_finding("short_block", at,
                         strprintf("block %zu at offset %zu has the length %zu, too short for a "
                                   "flag and a checksum",
                                   at.number, at.offset, length));
}

Finding cut_block(const BlockPlace& at, std::size_t whole, std::size_t left) {
    return block_finding("cut_block", at,
                         strprintf("block %zu at offset %zu is cut short: %zu of its %zu bytes "
                                   "are missing",
                                   at.number, at.offset, whole - left, whole));
}

// The tail after the last block the walk found: fewer bytes than a block prefix.
void check_tail(FileReport& report, std::span<const std::uint8_t> tape, std::size_t offset,
                std::size_t index, const BlockPlaceOf& place) {
    const std::size_t left = tape.size() - offset;
    if (left == 0) {
        return;
    }
    const BlockPlace at = place(index, offset);
    if (left < 2) {
        report.problems.push_back(
            block_finding("cut_block", at,
                          strprintf("block %zu at offset %zu: the tape ends inside its length word",
                                    at.number, at.offset)));
        return;
    }
    const std::size_t whole = std::size_t{read_le16(tape.data() + offset)} + 2;
    if (whole <= left) {
        // Only a block of length 0 or 1 is whole in fewer bytes than a prefix.
        report.problems.push_back(short_block(at, whole - 2));
        check_tail(report, tape, offset + whole, index + 1, place);
        return;
    }
    report.problems.push_back(cut_block(at, whole, left));
}

} // namespace

Finding block_finding(std::string kind, const BlockPlace& at, std::string message) {
    return {std::move(kind),
            {{"block", i64(at.number)}, {"offset", i64(at.offset)}},
            std::move(message)};
}

std::vector<TapeBlockInfo> walk_tap_blocks(std::span<const std::uint8_t> tape,
                                           const BlockPlaceOf& place, FileReport& report) {
    std::vector<TapeBlockInfo> blocks;
    tape::TapeReader reader = tape::make_tape_reader(tape);
    // The header block still waiting for its data block, and the length it announced.
    std::optional<BlockPlace> pending_header;
    std::uint16_t pending_length = 0;
    const auto header_without_data = [&] {
        report.problems.push_back(block_finding(
            "header_without_data", *pending_header,
            strprintf("block %zu is a header that no data block follows", pending_header->number)));
    };
    while (const std::optional<tape::TapeBlock> block = tape::next_tape_block(reader)) {
        const BlockPlace at = place(blocks.size(), block->offset);
        TapeBlockInfo info;
        info.number = at.number;
        info.offset = at.offset;
        info.length = block->length;
        info.kind = block_kind(block->kind);
        const std::size_t whole = std::size_t{block->length} + 2;
        const std::size_t left = tape.size() - block->offset;
        if (block->length > 0) {
            info.flag = block->flag;
        }
        if (info.kind == BlockKind::broken) {
            report.problems.push_back(short_block(at, block->length));
        } else if (whole > left) {
            report.problems.push_back(cut_block(at, whole, left));
        } else {
            // Flag, payload and checksum XOR to zero when the checksum holds.
            const auto bytes = tape.subspan(block->offset + 2, block->length);
            const std::uint8_t sum = xor_bytes(bytes.first(bytes.size() - 1));
            info.checksum_ok = sum == bytes.back();
            if (!*info.checksum_ok) {
                const std::string mismatch = strprintf(
                    "block %zu: the checksum byte is 0x%02X, the block's bytes give 0x%02X",
                    at.number, bytes.back(), sum);
                if (at.rom_checksum) {
                    report.problems.push_back(block_finding("checksum", at, mismatch));
                } else {
                    report.notes.push_back(block_finding(
                        "turbo_checksum", at,
                        mismatch + "; a turbo block's own loader may check it otherwise"));
                }
            }
        }
        if (info.kind == BlockKind::header) {
            const tape::TapeHeader header = tape::read_tape_header(reader);
            info.header = HeaderFields{header.type, header.name, header.data_length, header.param1,
                                       header.param2};
        }
        if (info.kind == BlockKind::header || info.kind == BlockKind::data) {
            if (pending_header && info.kind == BlockKind::header) {
                header_without_data();
            }
            if (pending_header && info.kind == BlockKind::data &&
                pending_length != block->payload_length()) {
                report.problems.push_back(block_finding(
                    "data_length_mismatch", at,
                    strprintf("block %zu: its header announces %u bytes but it holds %d", at.number,
                              pending_length, block->payload_length())));
            }
            pending_header.reset();
            if (info.kind == BlockKind::header) {
                pending_header = at;
                pending_length = info.header->data_length;
            }
        }
        tape::finish_tape_block(reader);
        blocks.push_back(info);
    }
    if (pending_header) {
        header_without_data();
    }
    check_tail(report, tape, std::min(reader.offset, tape.size()), blocks.size(), place);
    return blocks;
}

FileReport inspect_tap(std::span<const std::uint8_t> tape) {
    FileReport report;
    report.format = Format::tap;
    TapeListing listing;
    listing.blocks = walk_tap_blocks(
        tape,
        [](std::size_t index, std::size_t offset) {
            return BlockPlace{index + 1, offset};
        },
        report);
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
