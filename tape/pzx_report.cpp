// PZX tapes as reelinfo lists them: every block of the file, what its PZXT blocks say, and the
// data blocks checked as the TAP blocks the converters turn them into.

#include "common/text.hpp"
#include "tape/block_listing.hpp"
#include "tape/pzx.hpp"
#include "tape/report.hpp"

#include <algorithm>
#include <cassert>
#include <ostream>

namespace reel::tape {

using formats::block_finding;
using formats::BlockPlace;
using formats::Finding;

namespace {

const char* skip_kind(PzxWarningKind kind) {
    switch (kind) {
    case PzxWarningKind::partial_byte:
        return "skipped_partial_byte";
    case PzxWarningKind::too_long:
        return "skipped_too_long";
    case PzxWarningKind::unknown_tag:
        return "skipped_unknown_tag";
    case PzxWarningKind::turbo:
        break;
    }
    return "turbo_timing";
}

std::int64_t block_of(const Finding& finding) {
    const auto block =
        std::ranges::find(finding.where, "block", &std::pair<std::string, std::int64_t>::first);
    return block == finding.where.end() ? 0 : block->second;
}

struct PzxRow {
    std::string tag;
    bool taken = false;
    bool rom = true; // saved in the ROM's timings, so its checksum is the ROM's
    BlockRow block;
};

class PzxListing final : public formats::Listing {
public:
    std::optional<std::pair<std::uint8_t, std::uint8_t>> version; // missing when unreadable
    PzxInfo info;
    std::vector<PzxRow> blocks;

    std::string after_title() const override {
        return version ? strprintf(" %u.%u", version->first, version->second) : std::string();
    }

    std::string after_size() const override {
        return ", " + formats::count_text(blocks.size(), "block", "blocks");
    }

    // The title and tags are the tape maker's text: shown as paths are, so that none can move
    // the cursor or forge a line.
    void print(std::ostream& out) const override {
        for (const std::string& title : info.titles) {
            out << "Title: " << formats::path_text(title) << '\n';
        }
        for (const auto& [key, value] : info.tags) {
            out << formats::path_text(key) << ": " << formats::path_text(value) << '\n';
        }
        if (blocks.empty()) {
            return;
        }
        out << "Block  Offset Tag  Length Flag Kind       Sum Type      Name          Data "
               "Parameters\n";
        formats::TableRow row;
        for (const PzxRow& b : blocks) {
            row.number(b.block.number, 5).number(b.block.offset, 7);
            row.text(b.tag, 4);
            if (b.taken) {
                block_cells(b.block, row);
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
        json.key("titles").begin_array();
        for (const std::string& title : info.titles) {
            json.value(formats::valid_utf8(title));
        }
        json.end_array();
        json.key("tags").begin_array();
        for (const auto& [key, value] : info.tags) {
            json.begin_object()
                .member("key", formats::valid_utf8(key))
                .member("value", formats::valid_utf8(value))
                .end_object();
        }
        json.end_array();
        json.key("blocks").begin_array();
        for (const PzxRow& b : blocks) {
            json.begin_object()
                .member("number", b.block.number)
                .member("offset", b.block.offset)
                .member("tag", b.tag)
                .member("taken", b.taken);
            if (b.taken) {
                write_block_members(b.block, json);
            }
            json.end_object();
        }
        json.end_array();
    }
};

bool tag_is(const std::string& tag, std::string_view name) {
    return tag == name;
}

} // namespace

formats::Description describe_pzx(ByteBuffer file, const formats::DescribeContext& context) {
    formats::Description report;
    auto listing = std::make_unique<PzxListing>();
    std::vector<std::size_t> taken_rows;
    // A block without data is said to be skipped, unless it is the file's header, a gap, or the
    // pulses that lead into the data block after it.
    std::optional<Finding> pulses_note;
    const PzxTape converted =
        pzx_to_tap(file, [&](const PzxBlock& block, const PzxBlockData& data) {
            PzxRow row;
            row.tag = pzx_tag_text(block.tag);
            row.block.number = block.number;
            row.block.offset = block.offset;
            const BlockPlace at{block.number, block.offset};
            const std::string name = pzx_block_text(block.number, block.tag, block.offset);
            if (pulses_note && !tag_is(row.tag, "DATA")) {
                report.notes.push_back(*pulses_note);
            }
            pulses_note.reset();
            if (data.taken) {
                row.taken = true;
                row.block.length = static_cast<std::uint16_t>(data.data.size());
                if (!data.data.empty()) {
                    row.block.flag = data.data[0];
                }
                row.block.kind = RowKind::broken;
                taken_rows.push_back(listing->blocks.size());
            }
            if (data.warning) {
                row.rom = data.warning->kind != PzxWarningKind::turbo;
                report.notes.push_back(block_finding(skip_kind(data.warning->kind), at,
                                                     pzx_warning_text(*data.warning)));
            } else if (tag_is(row.tag, "PULS")) {
                pulses_note =
                    block_finding("skipped_no_data", at, name + " skipped: it carries no data");
            } else if (tag_is(row.tag, "BRWS") || tag_is(row.tag, "STOP")) {
                report.notes.push_back(
                    block_finding("skipped_no_data", at, name + " skipped: it carries no data"));
            }
            listing->blocks.push_back(row);
        });
    if (pulses_note) {
        report.notes.push_back(*pulses_note);
    }
    if (!converted.damaged || converted.damaged->number != 1) {
        listing->version = {converted.info.major, converted.info.minor};
    }
    listing->info = converted.info;

    assert(converted.places.size() == taken_rows.size());
    WalkFindings found;
    const std::vector<BlockRow> walked = walk_tap_blocks(
        converted.tap,
        [&](std::size_t index, std::size_t) {
            const PzxRow& row = listing->blocks[taken_rows[index]];
            return BlockPlace{row.block.number, row.block.offset, row.rom};
        },
        context, found, false);
    for (std::size_t i = 0; i < walked.size(); ++i) {
        listing->blocks[taken_rows[i]].block = walked[i];
    }
    std::ranges::move(found.problems, std::back_inserter(report.problems));
    std::ranges::move(found.notes, std::back_inserter(report.notes));
    std::ranges::stable_sort(report.notes, {}, block_of);
    std::ranges::stable_sort(report.problems, {}, block_of);

    if (const auto& damage = converted.damaged) {
        report.problems.push_back(block_finding(damage->cut ? "cut_block" : "malformed_block",
                                                {damage->number, damage->offset},
                                                pzx_damage_text(*damage)));
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::tape
