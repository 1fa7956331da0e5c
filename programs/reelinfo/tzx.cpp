// TZX tapes: every block of the file, and the blocks that carry data checked as the TAP blocks
// the converters turn them into.

#include "programs/reelinfo/report.hpp"

#include "tape/tzx.hpp"

#include <algorithm>
#include <cassert>

namespace reel::info {

namespace {

const char* skip_kind(tape::TzxWarningKind kind) {
    switch (kind) {
    case tape::TzxWarningKind::partial_byte:
        return "skipped_partial_byte";
    case tape::TzxWarningKind::too_long:
        return "skipped_too_long";
    case tape::TzxWarningKind::unknown_id:
        return "skipped_unknown_id";
    case tape::TzxWarningKind::not_data:
    case tape::TzxWarningKind::version:
    case tape::TzxWarningKind::malformed:
        break;
    }
    return "skipped_not_data";
}

// Findings about the file as a whole come before those about its blocks.
std::int64_t block_of(const Finding& finding) {
    const auto block =
        std::ranges::find(finding.where, "block", &std::pair<std::string, std::int64_t>::first);
    return block == finding.where.end() ? 0 : block->second;
}

} // namespace

FileReport inspect_tzx(std::span<const std::uint8_t> file) {
    FileReport report;
    report.format = Format::tzx;
    TzxListing listing;
    // The row of each block taken into the TAP tape that the converters walk.
    std::vector<std::size_t> taken_rows;
    // One pass gives the rows of every block and the very tape the converters walk, so what is
    // listed is what they store.
    const tape::TzxTape converted =
        tape::tzx_to_tap(file, [&](const tape::TzxBlock& block, const tape::TzxBlockData& data) {
            TzxBlockInfo row;
            row.id = block.id;
            row.block_type = block.type->name;
            row.block.number = block.number;
            row.block.offset = block.offset;
            const BlockPlace at{block.number, block.offset};
            if (data.taken) {
                row.taken = true;
                // Until the walk fills them in; a block it finds cut keeps these.
                row.block.length = static_cast<std::uint16_t>(data.data.size());
                if (!data.data.empty()) {
                    row.block.flag = data.data[0];
                }
                row.block.kind = BlockKind::broken;
                taken_rows.push_back(listing.blocks.size());
            } else if (data.warning && data.warning->kind == tape::TzxWarningKind::malformed &&
                       block.fault_in_flow) {
                // A loop end without its start and the like: the file's blocks and their bytes are
                // all there, only a player's way through them is in doubt.
                report.notes.push_back(block_finding(
                    "malformed_control", at,
                    tape::tzx_block_text(block.number, block.id, block.offset) +
                        " is malformed: " + block.fault + "; it changes no data byte"));
            } else if (data.warning && data.warning->kind == tape::TzxWarningKind::malformed) {
                // The converters skip it as they skip any block without data, but the tape is not
                // what its maker wrote.
                report.problems.push_back(
                    block_finding("malformed_block", at,
                                  tape::tzx_block_text(block.number, block.id, block.offset) +
                                      " is malformed: " + block.fault));
            } else if (data.warning) {
                report.notes.push_back(block_finding(skip_kind(data.warning->kind), at,
                                                     tape::tzx_warning_text(*data.warning)));
            } else {
                report.notes.push_back(
                    block_finding("skipped_no_data", at,
                                  tape::tzx_block_text(block.number, block.id, block.offset) +
                                      " skipped: it carries no data"));
            }
            listing.blocks.push_back(row);
        });
    const std::optional<tape::TzxBlock>& cut = converted.damaged;
    if (!cut || cut->number != 0) {
        listing.version = {file[8], file[9]};
    }
    for (const tape::TzxWarning& warning : converted.warnings) {
        if (warning.kind == tape::TzxWarningKind::version) {
            report.notes.push_back(
                {"tzx_version", {{"offset", 8}}, tape::tzx_warning_text(warning)});
        }
    }

    assert(converted.places.size() == taken_rows.size());
    const std::vector<TapeBlockInfo> walked = walk_tap_blocks(
        converted.tap,
        [&](std::size_t index, std::size_t) {
            const TzxBlockInfo& row = listing.blocks[taken_rows[index]];
            return BlockPlace{row.block.number, row.block.offset,
                              tape::tzx_block_type(row.id).action == tape::TzxAction::take};
        },
        report, false);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        listing.blocks[taken_rows[i]].block = walked[i];
    }
    std::ranges::stable_sort(report.notes, {}, block_of);
    std::ranges::stable_sort(report.problems, {}, block_of);

    if (cut) {
        report.problems.push_back(
            cut->number == 0 ? Finding{"cut_header", {{"offset", 0}}, tape::tzx_damage_text(*cut)}
                             : block_finding("cut_block", {cut->number, cut->offset},
                                             tape::tzx_damage_text(*cut)));
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::info
