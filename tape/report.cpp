// TAP tapes as reelinfo lists them, and the rows and texts every tape and disk listing shares.

#include "tape/report.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "tape/block_listing.hpp"
#include "tape/header_text.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <ostream>

namespace reel::tape {

using formats::block_finding;
using formats::BlockPlace;
using formats::Finding;

namespace {

std::int64_t i64(std::size_t v) {
    return static_cast<std::int64_t>(v);
}

// The ROM takes a line number of 32768 or more for "no autostart".
constexpr std::uint16_t kNoAutostart = 32768;

const char* type_json_name(std::uint8_t type) {
    constexpr std::array<const char*, 4> kNames = {"program", "number_array", "character_array",
                                                   "bytes"};
    return type < kNames.size() ? kNames[type] : "other";
}

const char* row_kind_name(RowKind kind) {
    switch (kind) {
    case RowKind::header:
        return "header";
    case RowKind::data:
        return "data";
    case RowKind::headerless:
        return "headerless";
    case RowKind::broken:
        break;
    }
    return "broken";
}

RowKind row_kind(BlockKind kind) {
    switch (kind) {
    case BlockKind::header:
        return RowKind::header;
    case BlockKind::body:
        return RowKind::data;
    case BlockKind::headerless:
        return RowKind::headerless;
    case BlockKind::broken:
        break;
    }
    return RowKind::broken;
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
    BlockRows(WalkFindings& found, bool runs) : found_(found), runs_(runs) {}

    void add(const BlockRow& info) {
        end_run();
        rows_.push_back(info);
    }

    void add_short(const BlockPlace& at, const BlockRow& info) {
        if (runs_ && run_) {
            BlockRow& row = rows_.back();
            ++row.count;
            row.bytes += std::size_t{info.length} + 2;
            return;
        }
        end_run();
        rows_.push_back(info);
        rows_.back().bytes = std::size_t{info.length} + 2;
        run_ = at;
    }

    std::vector<BlockRow> finish() {
        end_run();
        return std::move(rows_);
    }

    // Before any other finding, so that findings stay in block order.
    void end_run() {
        if (!run_) {
            return;
        }
        const BlockRow& row = rows_.back();
        if (row.count == 1) {
            found_.problems.push_back(short_block(*run_, row.length));
        } else {
            Finding finding = block_finding(
                "short_block", *run_,
                strprintf("%zu blocks in a row, %zu bytes from offset %zu (blocks %zu to %zu), "
                          "have lengths of 0 or 1, too short for a flag and a checksum",
                          row.count, row.bytes, row.offset, row.number,
                          row.number + row.count - 1));
            finding.where.emplace_back("blocks", i64(row.count));
            finding.where.emplace_back("bytes", i64(row.bytes));
            found_.problems.push_back(std::move(finding));
        }
        run_.reset();
    }

private:
    WalkFindings& found_;
    bool runs_;
    std::vector<BlockRow> rows_;
    std::optional<BlockPlace> run_; // the first block of the run the last row stands for
};

// The tail after the last block the walk found: fewer bytes than a block prefix. A block of
// length 0 or 1 is whole in it and listed as any other; anything else is cut.
void check_tail(WalkFindings& found, std::span<const std::uint8_t> tape, std::size_t offset,
                std::size_t index, const formats::BlockPlaceOf& place, BlockRows& rows) {
    while (offset < tape.size()) {
        const std::size_t left = tape.size() - offset;
        const BlockPlace at = place(index, offset);
        if (left < 2 || std::size_t{read_le16(tape.data() + offset)} + 2 > left) {
            rows.end_run();
        }
        if (left < 2) {
            found.problems.push_back(block_finding(
                "cut_block", at,
                strprintf("block %zu at offset %zu: the tape ends inside its length word",
                          at.number, at.offset)));
            return;
        }
        const std::size_t whole = std::size_t{read_le16(tape.data() + offset)} + 2;
        if (whole > left) {
            found.problems.push_back(cut_block(at, whole, left));
            return;
        }
        BlockRow info;
        info.number = at.number;
        info.offset = at.offset;
        info.length = static_cast<std::uint16_t>(whole - 2);
        info.kind = RowKind::broken;
        if (whole > 2) {
            info.flag = tape[offset + 2];
        }
        rows.add_short(at, info);
        offset += whole;
        ++index;
    }
}

class TapListing final : public formats::Listing {
public:
    explicit TapListing(std::vector<BlockRow> blocks) : blocks_(std::move(blocks)) {}

    std::string after_size() const override {
        std::size_t blocks = 0;
        for (const BlockRow& b : blocks_) {
            blocks += b.count;
        }
        return ", " + formats::count_text(blocks, "block", "blocks");
    }

    void print(std::ostream& out) const override {
        if (blocks_.empty()) {
            return;
        }
        out << "Block  Offset Length Flag Kind       Sum Type      Name          Data "
               "Parameters\n";
        formats::TableRow row;
        for (const BlockRow& b : blocks_) {
            row.number(b.number, 5).number(b.offset, 7);
            block_cells(b, row);
            row.print(out);
        }
    }

    void write_json(formats::JsonWriter& json) const override {
        json.key("blocks").begin_array();
        for (const BlockRow& b : blocks_) {
            json.begin_object().member("number", b.number).member("offset", b.offset);
            write_block_members(b, json);
            json.end_object();
        }
        json.end_array();
    }

private:
    std::vector<BlockRow> blocks_;
};

} // namespace

std::string name_text(std::span<const std::uint8_t> name) {
    std::size_t length = name.size();
    while (length > 0 && (name[length - 1] == ' ' || name[length - 1] == 0)) {
        --length;
    }
    return spectrum_text(name.first(length));
}

std::string quoted_name(std::span<const std::uint8_t> name) {
    return '"' + name_text(name) + '"';
}

std::string header_type_text(std::uint8_t type) {
    return type_text(type);
}

void write_header_members(const TapeHeader& h, formats::JsonWriter& json) {
    json.member("type", h.type).member("type_name", type_json_name(h.type));
    json.member("name", name_text(h.name)).key("name_bytes").bytes(h.name);
    json.member("data_length", h.data_length).member("param1", h.param1).member("param2", h.param2);
    if (h.type == 0) {
        json.key("autostart_line");
        if (h.param1 < kNoAutostart) {
            json.value(h.param1);
        } else {
            json.null();
        }
        json.member("program_length", h.param2);
    } else if (h.type == 3) {
        json.member("start_address", h.param1);
    }
}

void header_cells(const TapeHeader& h, formats::TableRow& row) {
    row.text(type_text(h.type), 9).text(quoted_name(h.name), 12);
    row.number(h.data_length, 5).text(parameters_text(h.type, h.param1, h.param2));
}

void write_disk_member(std::span<const std::uint8_t> name, std::uint64_t tracks,
                       std::uint64_t sectors_per_track, std::uint64_t sides,
                       std::uint64_t image_sectors, formats::JsonWriter& json) {
    json.key("disk").begin_object();
    json.member("name", name_text(name)).key("name_bytes").bytes(name);
    json.member("tracks", tracks)
        .member("sectors_per_track", sectors_per_track)
        .member("sides", sides)
        .member("geometry_sectors", tracks * sectors_per_track * sides)
        .member("image_sectors", image_sectors);
    json.end_object();
}

void block_cells(const BlockRow& b, formats::TableRow& row) {
    row.number(b.length, 6);
    if (b.flag) {
        row.hex(*b.flag);
    } else {
        row.text("-", 4);
    }
    row.text(row_kind_name(b.kind), 10);
    row.text(!b.checksum_ok ? "-" : *b.checksum_ok ? "ok" : "BAD", 3);
    if (b.header) {
        header_cells(*b.header, row);
    }
    if (b.count > 1) {
        row.text(strprintf("and the %zu blocks after it, %zu bytes in all", b.count - 1, b.bytes));
    }
}

void write_block_members(const BlockRow& b, formats::JsonWriter& json) {
    json.member("length", b.length).key("flag");
    if (b.flag) {
        json.value(*b.flag);
    } else {
        json.null();
    }
    json.member("kind", row_kind_name(b.kind)).key("checksum_ok");
    if (b.checksum_ok) {
        json.value(*b.checksum_ok);
    } else {
        json.null();
    }
    if (b.header) {
        json.key("header").begin_object();
        write_header_members(*b.header, json);
        json.end_object();
    }
    if (b.count > 1) {
        json.member("count", b.count).member("bytes", b.bytes);
    }
}

std::vector<BlockRow> walk_tap_blocks(std::span<const std::uint8_t> tape,
                                      const formats::BlockPlaceOf& place,
                                      const formats::DescribeContext& context, WalkFindings& found,
                                      bool runs) {
    BlockRows rows(found, runs);
    std::size_t index = 0;
    TapeReader reader = make_tape_reader(tape);
    // What a conversion changes, told with the block it concerns, as the converters warn.
    const std::vector<formats::ConversionFinding> changes =
        context.conversion_findings ? context.conversion_findings(tape, place)
                                    : std::vector<formats::ConversionFinding>{};
    std::size_t told = 0;
    const auto report_changes = [&](std::size_t up_to) {
        for (; told < changes.size() && changes[told].index < up_to; ++told) {
            (changes[told].problem ? found.problems : found.notes).push_back(changes[told].finding);
        }
    };
    while (const std::optional<TapeBlock> block = next_tape_block(reader)) {
        const BlockPlace at = place(index++, block->offset);
        BlockRow info;
        info.number = at.number;
        info.offset = at.offset;
        info.length = block->length;
        info.kind = row_kind(block->kind);
        const std::size_t whole = std::size_t{block->length} + 2;
        const std::size_t left = tape.size() - block->offset;
        if (block->length > 0) {
            info.flag = block->flag;
        }
        if (info.kind == RowKind::broken) {
            rows.add_short(at, info);
            finish_tape_block(reader);
            continue;
        }
        rows.end_run();
        if (whole > left) {
            found.problems.push_back(cut_block(at, whole, left));
        } else {
            // Flag, payload and checksum XOR to zero when the checksum holds.
            const auto bytes = tape.subspan(block->offset + 2, block->length);
            info.checksum_ok = xor_bytes(bytes) == 0;
        }
        if (info.kind == RowKind::header) {
            info.header = read_tape_header(reader);
        }
        finish_tape_block(reader);
        rows.add(info);
        report_changes(index);
    }
    report_changes(std::numeric_limits<std::size_t>::max());
    check_tail(found, tape, std::min(reader.offset, tape.size()), index, place, rows);
    return rows.finish();
}

formats::Description describe_tap(ByteBuffer bytes, const formats::DescribeContext& context) {
    // Any file is a run of blocks to the walk: one the converters would refuse as no tape is
    // taken for what it most likely is, something else.
    if (const std::string why = why_not_a_tap(bytes); !why.empty()) {
        return formats::unknown_format("neither a disk image nor a tape: " + why);
    }
    WalkFindings found;
    std::vector<BlockRow> blocks = walk_tap_blocks(
        bytes,
        [](std::size_t index, std::size_t offset) {
            return BlockPlace{index + 1, offset};
        },
        context, found, true);
    formats::Description description;
    description.problems = std::move(found.problems);
    description.notes = std::move(found.notes);
    description.listing = std::make_unique<TapListing>(std::move(blocks));
    return description;
}

} // namespace reel::tape
