// TZX tapes as reelinfo lists them: every block of the file, and the blocks that carry data
// checked as the TAP blocks the converters turn them into.

#include "common/text.hpp"
#include "tape/block_listing.hpp"
#include "tape/report.hpp"
#include "tape/tzx.hpp"

#include <algorithm>
#include <cassert>
#include <ostream>

namespace reel::tape {

using formats::block_finding;
using formats::BlockPlace;
using formats::Finding;

namespace {

const char* skip_kind(TzxWarningKind kind) {
    switch (kind) {
    case TzxWarningKind::partial_byte:
        return "skipped_partial_byte";
    case TzxWarningKind::too_long:
        return "skipped_too_long";
    case TzxWarningKind::unknown_id:
        return "skipped_unknown_id";
    case TzxWarningKind::not_data:
    case TzxWarningKind::version:
    case TzxWarningKind::malformed:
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

struct TzxRow {
    std::uint8_t id = 0;
    const char* block_type = ""; // the format's name of the ID
    // Taken as a TAP block: then `block` has all its fields, otherwise only number and offset.
    bool taken = false;
    BlockRow block;
};

class TzxListing final : public formats::Listing {
public:
    std::optional<std::pair<std::uint8_t, std::uint8_t>> version; // missing in a cut header
    std::vector<TzxRow> blocks;

    std::string after_title() const override {
        return version ? strprintf(" %u.%02u", version->first, version->second) : std::string();
    }

    std::string after_size() const override {
        return ", " + formats::count_text(blocks.size(), "block", "blocks");
    }

    // A tape block's line with the block's ID after its offset, in hex as the format names IDs
    // but without 0x, so that the widest header line still fits 100 columns; a block not taken
    // shows its type's name instead.
    void print(std::ostream& out) const override {
        if (blocks.empty()) {
            return;
        }
        out << "Block  Offset ID Length Flag Kind       Sum Type      Name          Data "
               "Parameters\n";
        formats::TableRow row;
        for (const TzxRow& b : blocks) {
            row.number(b.block.number, 5).number(b.block.offset, 7);
            row.text(strprintf("%02X", unsigned{b.id}));
            if (b.taken) {
                block_cells(b.block, row);
            } else {
                row.text(b.block_type);
            }
            row.print(out);
        }
    }

    void write_json(formats::JsonWriter& json) const override {
        json.key("version");
        if (version) {
            json.begin_object()
                .member("major", version->first)
                .member("minor", version->second)
                .end_object();
        } else {
            json.null();
        }
        json.key("blocks").begin_array();
        for (const TzxRow& b : blocks) {
            json.begin_object()
                .member("number", b.block.number)
                .member("offset", b.block.offset)
                .member("id", b.id)
                .member("block_type", b.block_type)
                .member("taken", b.taken);
            if (b.taken) {
                write_block_members(b.block, json);
            }
            json.end_object();
        }
        json.end_array();
    }
};

} // namespace

formats::Description describe_tzx(ByteBuffer file, const formats::DescribeContext& context) {
    formats::Description report;
    auto listing = std::make_unique<TzxListing>();
    // The row of each block taken into the TAP tape that the converters walk.
    std::vector<std::size_t> taken_rows;
    // One pass gives the rows of every block and the very tape the converters walk, so what is
    // listed is what they store.
    const TzxTape converted =
        tzx_to_tap(file, [&](const TzxBlock& block, const TzxBlockData& data) {
            TzxRow row;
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
                row.block.kind = RowKind::broken;
                taken_rows.push_back(listing->blocks.size());
            } else if (data.warning && data.warning->kind == TzxWarningKind::malformed &&
                       block.fault_in_flow) {
                // A loop end without its start and the like: the file's blocks and their bytes
                // are all there, only a player's way through them is in doubt.
                report.notes.push_back(block_finding(
                    "malformed_control", at,
                    tzx_block_text(block.number, block.id, block.offset) +
                        " is malformed: " + block.fault + "; it changes no data byte"));
            } else if (data.warning && data.warning->kind == TzxWarningKind::malformed) {
                // The converters skip it as they skip any block without data, but the tape is
                // not what its maker wrote.
                report.problems.push_back(
                    block_finding("malformed_block", at,
                                  tzx_block_text(block.number, block.id, block.offset) +
                                      " is malformed: " + block.fault));
            } else if (data.warning) {
                report.notes.push_back(block_finding(skip_kind(data.warning->kind), at,
                                                     tzx_warning_text(*data.warning)));
            } else {
                report.notes.push_back(
                    block_finding("skipped_no_data", at,
                                  tzx_block_text(block.number, block.id, block.offset) +
                                      " skipped: it carries no data"));
            }
            listing->blocks.push_back(row);
        });
    const std::optional<TzxBlock>& cut = converted.damaged;
    if (!cut || cut->number != 0) {
        listing->version = {file[8], file[9]};
    }
    for (const TzxWarning& warning : converted.warnings) {
        if (warning.kind == TzxWarningKind::version) {
            report.notes.push_back({"tzx_version", {{"offset", 8}}, tzx_warning_text(warning)});
        }
    }

    assert(converted.places.size() == taken_rows.size());
    WalkFindings found;
    const std::vector<BlockRow> walked = walk_tap_blocks(
        converted.tap,
        [&](std::size_t index, std::size_t) {
            const TzxRow& row = listing->blocks[taken_rows[index]];
            return BlockPlace{row.block.number, row.block.offset,
                              tzx_block_type(row.id).action == TzxAction::take};
        },
        context, found, false);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        listing->blocks[taken_rows[i]].block = walked[i];
    }
    std::ranges::move(found.problems, std::back_inserter(report.problems));
    std::ranges::move(found.notes, std::back_inserter(report.notes));
    std::ranges::stable_sort(report.notes, {}, block_of);
    std::ranges::stable_sort(report.problems, {}, block_of);

    if (cut) {
        report.problems.push_back(
            cut->number == 0
                ? Finding{"cut_header", {{"offset", 0}}, tzx_damage_text(*cut)}
                : block_finding("cut_block", {cut->number, cut->offset}, tzx_damage_text(*cut)));
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::tape
