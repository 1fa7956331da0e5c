#pragma once
// reelinfo's listings of tapes (TAP and TZX), and what the disk formats' listings share with
// them: Spectrum names and the 17 bytes of a tape header, shown as a table and as JSON.

#include "common/memory.hpp"
#include "formats/report.hpp"
#include "tape/tape.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::tape {

// A name without its padding (spaces or 0 bytes, which are no part of it; the raw bytes keep
// it), as the Spectrum shows it; and the same in double quotes.
std::string name_text(std::span<const std::uint8_t> name);
std::string quoted_name(std::span<const std::uint8_t> name);

// The table's words for a header's type ("Program", "Bytes", ...).
std::string header_type_text(std::uint8_t type);
// A header's members of a JSON object, from "type" to the fields its type gives meaning.
void write_header_members(const TapeHeader& header, formats::JsonWriter& json);
// The table's cells of a header: type, name, data length and parameters.
void header_cells(const TapeHeader& header, formats::TableRow& row);

// The name and geometry of a disk, the first member of both disk formats' JSON.
void write_disk_member(std::span<const std::uint8_t> name, std::uint64_t tracks,
                       std::uint64_t sectors_per_track, std::uint64_t sides,
                       std::uint64_t image_sectors, formats::JsonWriter& json);

// Lists a TAP tape: every block as the converters' walk sees it, with the damage a loader would
// trip on and what a conversion to disk changes. A file the converters would refuse as no tape
// is of no known format.
formats::Description describe_tap(ByteBuffer bytes, const formats::DescribeContext& context);

// Lists a TZX tape: every block of the file, and the blocks that carry data checked as the TAP
// blocks the converters turn them into.
formats::Description describe_tzx(ByteBuffer bytes, const formats::DescribeContext& context);

// Lists a PZX tape: every block of the file, what its PZXT blocks say, and the data blocks
// checked as the TAP blocks the converters turn them into.
formats::Description describe_pzx(ByteBuffer bytes, const formats::DescribeContext& context);

} // namespace reel::tape
