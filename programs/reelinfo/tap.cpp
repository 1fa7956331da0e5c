// Tapes: every block as the converters' walk sees it, with the damage a loader would trip on.

#include "programs/reelinfo/report.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "convert/tape_changes.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <limits>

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

// The rows of a walk. A file that is no tape (zeros, most of all) reads as a block of length 0
// every two bytes: with `runs`, consecutive blocks too short for a flag and a checksum are one
// row and one problem, so that what is shown grows with the whole blocks, not the file's size.
class BlockRows {
public:
    BlockRows(FileReport& report, bool runs) : report_(report), runs_(runs) {}

    void add(const TapeBlockInfo& info) {
        end_run();
        rows_.push_back(info);
    }

    void add_short(const BlockPlace& at, const TapeBlockInfo& info) {
        if (runs_ && run_) {
            TapeBlockInfo& row = rows_.back();
            ++row.count;
            row.bytes += std::size_t{info.length} + 2;
            return;
        }
        end_run();
        rows_.push_back(info);
        rows_.back().bytes = std::size_t{info.length} + 2;
        run_ = at;
    }

    std::vector<TapeBlockInfo> finish() {
        end_run();
        return std::move(rows_);
    }

    // Before any other finding, so that findings stay in block order.
    void end_run() {
        if (!run_) {
            return;
        }
        const TapeBlockInfo& row = rows_.back();
        if (row.count == 1) {
            report_.problems.push_back(short_block(*run_, row.length));
        } else {
            Finding finding = block_finding(
                "short_block", *run_,
                strprintf("%zu blocks in a row, %zu bytes from offset %zu (blocks %zu to %zu), "
                          "have lengths of 0 or 1, too short for a flag and a checksum",
                          row.count, row.bytes, row.offset, row.number,
                          row.number + row.count - 1));
            finding.where.emplace_back("blocks", i64(row.count));
            finding.where.emplace_back("bytes", i64(row.bytes));
            report_.problems.push_back(std::move(finding));
        }
        run_.reset();
    }

private:
    FileReport& report_;
    bool runs_;
    std::vector<TapeBlockInfo> rows_;
    std::optional<BlockPlace> run_; // the first block of the run the last row stands for
};

// The tail after the last block the walk found: fewer bytes than a block prefix. A block of
// length 0 or 1 is whole in it and listed as any other; anything else is cut.
void check_tail(FileReport& report, std::span<const std::uint8_t> tape, std::size_t offset,
                std::size_t index, const BlockPlaceOf& place, BlockRows& rows) {
    while (offset < tape.size()) {
        const std::size_t left = tape.size() - offset;
        const BlockPlace at = place(index, offset);
        if (left < 2 || std::size_t{read_le16(tape.data() + offset)} + 2 > left) {
            rows.end_run();
        }
        if (left < 2) {
            report.problems.push_back(block_finding(
                "cut_block", at,
                strprintf("block %zu at offset %zu: the tape ends inside its length word",
                          at.number, at.offset)));
            return;
        }
        const std::size_t whole = std::size_t{read_le16(tape.data() + offset)} + 2;
        if (whole > left) {
            report.problems.push_back(cut_block(at, whole, left));
            return;
        }
        TapeBlockInfo info;
        info.number = at.number;
        info.offset = at.offset;
        info.length = static_cast<std::uint16_t>(whole - 2);
        info.kind = BlockKind::broken;
        if (whole > 2) {
            info.flag = tape[offset + 2];
        }
        rows.add_short(at, info);
        offset += whole;
        ++index;
    }
}

// The changes of a conversion to any disk: what the first disk format changes, and what each
// disk does with a file's fields. Cut blocks and tails are told by the walk itself.
std::vector<convert::TapeChange> conversion_changes(std::span<const std::uint8_t> tape) {
    using convert::ChangeKind;
    std::vector<convert::TapeChange> changes;
    bool first = true;
    for (const formats::Format& disk : formats::all_formats()) {
        if (disk.disk == nullptr) {
            continue;
        }
        for (const convert::TapeChange& change : convert::tape_changes(tape, disk)) {
            const bool not_kept = change.kind == ChangeKind::type_not_kept ||
                                  change.kind == ChangeKind::name_not_kept ||
                                  change.kind == ChangeKind::flag_not_kept;
            if (not_kept || (first && change.kind != ChangeKind::cut_block &&
                             change.kind != ChangeKind::tail)) {
                changes.push_back(change);
            }
        }
        first = false;
    }
    std::ranges::stable_sort(changes, {}, &convert::TapeChange::index);
    return changes;
}

void report_change(const convert::TapeChange& change, const BlockPlaceOf& place,
                   FileReport& report) {
    using convert::ChangeKind;
    const BlockPlace at = place(change.index, change.offset);
    const std::string text =
        convert::change_text(change, [&](std::size_t index, std::size_t offset) {
            const BlockPlace named = place(index, offset);
            return convert::BlockName{named.number, named.offset};
        });
    switch (change.kind) {
    case ChangeKind::checksum:
        if (at.rom_checksum) {
            report.problems.push_back(block_finding("checksum", at, text));
        } else {
            report.notes.push_back(
                block_finding("turbo_checksum", at,
                              text + "; a turbo block's own loader may check it otherwise"));
        }
        return;
    case ChangeKind::header_without_data:
        report.problems.push_back(block_finding("header_without_data", at, text));
        return;
    case ChangeKind::data_length:
        report.problems.push_back(block_finding("data_length_mismatch", at, text));
        return;
    case ChangeKind::type_not_kept:
        report.notes.push_back(block_finding(std::string(change.disk->name) + "_type", at, text));
        return;
    case ChangeKind::name_not_kept:
        report.notes.push_back(block_finding(std::string(change.disk->name) + "_name", at, text));
        return;
    case ChangeKind::flag_not_kept:
        report.notes.push_back(block_finding(std::string(change.disk->name) + "_flag", at, text));
        return;
    case ChangeKind::duplicate_name:
        report.notes.push_back(block_finding("duplicate_name", at, text));
        return;
    case ChangeKind::cut_block:
    case ChangeKind::tail:
        return;
    }
}

} // namespace

Finding block_finding(std::string kind, const BlockPlace& at, std::string message) {
    return {std::move(kind),
            {{"block", i64(at.number)}, {"offset", i64(at.offset)}},
            std::move(message)};
}

std::vector<TapeBlockInfo> walk_tap_blocks(std::span<const std::uint8_t> tape,
                                           const BlockPlaceOf& place, FileReport& report,
                                           bool runs) {
    BlockRows rows(report, runs);
    std::size_t index = 0;
    tape::TapeReader reader = tape::make_tape_reader(tape);
    // What a conversion changes, told with the block it concerns, as the converters warn.
    const std::vector<convert::TapeChange> changes = conversion_changes(tape);
    std::size_t told = 0;
    const auto report_changes = [&](std::size_t up_to) {
        for (; told < changes.size() && changes[told].index < up_to; ++told) {
            report_change(changes[told], place, report);
        }
    };
    while (const std::optional<tape::TapeBlock> block = tape::next_tape_block(reader)) {
        const BlockPlace at = place(index++, block->offset);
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
            rows.add_short(at, info);
            tape::finish_tape_block(reader);
            continue;
        }
        rows.end_run();
        if (whole > left) {
            report.problems.push_back(cut_block(at, whole, left));
        } else {
            // Flag, payload and checksum XOR to zero when the checksum holds.
            const auto bytes = tape.subspan(block->offset + 2, block->length);
            info.checksum_ok = xor_bytes(bytes) == 0;
        }
        if (info.kind == BlockKind::header) {
            const tape::TapeHeader header = tape::read_tape_header(reader);
            info.header = HeaderFields{header.type, header.name, header.data_length, header.param1,
                                       header.param2};
        }
        tape::finish_tape_block(reader);
        rows.add(info);
        report_changes(index);
    }
    report_changes(std::numeric_limits<std::size_t>::max());
    check_tail(report, tape, std::min(reader.offset, tape.size()), index, place, rows);
    return rows.finish();
}

FileReport inspect_tap(std::span<const std::uint8_t> tape) {
    // Any file is a run of blocks to the walk: one the converters would refuse as no tape is
    // taken for what it most likely is, something else.
    if (const std::string why = tape::why_not_a_tap(tape); !why.empty()) {
        return unknown_format_report("neither a disk image nor a tape: " + why);
    }
    FileReport report;
    report.format = Format::tap;
    TapeListing listing;
    listing.blocks = walk_tap_blocks(
        tape,
        [](std::size_t index, std::size_t offset) {
            return BlockPlace{index + 1, offset};
        },
        report, true);
    report.listing = std::move(listing);
    return report;
}

FileReport unknown_format_report(std::string message) {
    FileReport report;
    report.problems.push_back({"unknown_format", {}, std::move(message)});
    return report;
}

} // namespace reel::info
