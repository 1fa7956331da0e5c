// The converters' changes of a tape, as reelinfo's findings.

#include "programs/reelinfo/conversions.hpp"

#include "convert/tape_changes.hpp"
#include "formats/registry.hpp"

#include <algorithm>
#include <string>

namespace reel::info {

namespace {

using convert::ChangeKind;

// A header field that a disk does not keep is that disk's own; the rest every disk changes alike.
bool field_not_kept(ChangeKind kind) {
    return kind == ChangeKind::type_not_kept || kind == ChangeKind::name_not_kept ||
           kind == ChangeKind::flag_not_kept;
}

formats::ConversionFinding finding(const convert::TapeChange& change,
                                   const formats::BlockPlaceOf& place) {
    const formats::BlockPlace at = place(change.index, change.offset);
    const std::string text =
        convert::change_text(change, [&](std::size_t index, std::size_t offset) {
            const formats::BlockPlace named = place(index, offset);
            return convert::BlockName{named.number, named.offset};
        });
    const auto found = [&](bool problem, std::string kind, std::string message) {
        return formats::ConversionFinding{
            change.index, problem, formats::block_finding(std::move(kind), at, std::move(message))};
    };
    // A header field that a disk does not keep is named after that disk's row.
    const auto field = [&](std::string_view what) {
        return std::string(change.disk->name) + std::string(what);
    };
    switch (change.kind) {
    case ChangeKind::checksum:
        return at.rom_checksum
                   ? found(true, "checksum", text)
                   : found(false, "turbo_checksum",
                           text + "; a turbo block's own loader may check it otherwise");
    case ChangeKind::header_without_data:
        return found(true, "header_without_data", text);
    case ChangeKind::data_length:
        return found(true, "data_length_mismatch", text);
    case ChangeKind::type_not_kept:
        return found(false, field("_type"), text);
    case ChangeKind::name_not_kept:
        return found(false, field("_name"), text);
    case ChangeKind::flag_not_kept:
        return found(false, field("_flag"), text);
    case ChangeKind::duplicate_name:
    case ChangeKind::cut_block:
    case ChangeKind::tail:
        break;
    }
    return found(false, "duplicate_name", text);
}

} // namespace

std::vector<formats::ConversionFinding> conversion_findings(std::span<const std::uint8_t> tap,
                                                            const formats::BlockPlaceOf& place) {
    std::vector<convert::TapeChange> told;
    bool first = true;
    for (const formats::Format& row : formats::all_formats()) {
        if (row.disk == nullptr) {
            continue;
        }
        for (convert::TapeChange& change : convert::tape_changes(tap, row)) {
            const bool cut =
                change.kind == ChangeKind::cut_block || change.kind == ChangeKind::tail;
            if (field_not_kept(change.kind) || (first && !cut)) {
                told.push_back(std::move(change));
            }
        }
        first = false;
    }
    std::ranges::stable_sort(told, {}, &convert::TapeChange::index);
    std::vector<formats::ConversionFinding> findings;
    findings.reserve(told.size());
    for (const convert::TapeChange& change : told) {
        findings.push_back(finding(change, place));
    }
    return findings;
}

} // namespace reel::info
