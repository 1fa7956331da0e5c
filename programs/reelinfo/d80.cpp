// D80 images: the system sector, the free sectors, every directory entry, and everything the
// image checker finds.

#include "programs/reelinfo/report.hpp"

#include "d80/check.hpp"
#include "d80/rules.hpp"
#include "d80/volume.hpp"

#include <algorithm>

namespace reel::info {

namespace {

// These strings become the kind of a Finding and reach both the JSON and the table, so changing
// one changes what scripts match on. The switch has no default, which lets a compiler warn when a
// new fault has no name here.
const char* kind_name(d80::Fault kind) {
    switch (kind) {
    case d80::Fault::not_d80:
        return "not_d80";
    case d80::Fault::image_length:
        return "image_length";
    case d80::Fault::unavailable_value:
        return "unavailable_value";
    case d80::Fault::spare_nibble:
        return "spare_nibble";
    case d80::Fault::lost_sector:
        return "lost_sector";
    case d80::Fault::chain_out_of_range:
        return "chain_out_of_range";
    case d80::Fault::chain_loop:
        return "chain_loop";
    case d80::Fault::chain_bad_value:
        return "chain_bad_value";
    case d80::Fault::chain_free_sector:
        return "chain_free_sector";
    case d80::Fault::cross_link:
        return "cross_link";
    case d80::Fault::length_mismatch:
        return "length_mismatch";
    }
    return "unknown";
}

// Negative sector and slot numbers stand for "not given" and leave no entry in where. Zero is a
// real place, hence the tests for >= 0.
Finding finding(const d80::Problem& p) {
    Finding f{kind_name(p.kind), {}, describe(p)};
    if (p.sector >= 0) {
        f.where.emplace_back(p.kind == d80::Fault::unavailable_value ? "table_value" : "sector",
                             p.sector);
    }
    if (p.slot >= 0) {
        f.where.emplace_back("slot", p.slot);
    }
    return f;
}

} // namespace

// The checker and both size-based fields read bytes first, because the buffer is moved into the
// image further down.
FileReport inspect_d80(ByteBuffer&& bytes) {
    FileReport report;
    report.format = Format::d80;
    for (const d80::Problem& p : d80::find_problems(std::span<const std::uint8_t>(bytes))) {
        report.problems.push_back(finding(p));
    }
    D80Listing listing;
    // Whole sectors are counted; a partial one at the end is dropped by the division.
    listing.image_sectors = bytes.size() / d80::kSectorSize;
    listing.directory_readable = bytes.size() >= d80::kSystemAreaSize;
    // An image shorter than the system area still asks for that much capacity; a longer one asks
    // for its own size.
    const std::size_t capacity = std::max(bytes.size(), d80::kSystemAreaSize);
    const d80::D80Image image = d80::load_d80_image(std::move(bytes), capacity);
    const d80::Geometry geometry = d80::geometry_of(image.info);
    listing.disk_name = image.info.disk_name;
    listing.tracks = geometry.tracks;
    listing.sectors_per_track = geometry.sectors_per_track;
    listing.sides = geometry.sides;
    if (listing.directory_readable) {
        // The smallest of the three counts bounds the loop: sectors the geometry has, sectors the
        // image holds and values the table can store.
        const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {geometry.sectors(), listing.image_sectors, d80::kTableValues}));
        for (std::uint32_t n = d80::kFirstDataSector; n < end; ++n) {
            // The comparison adds 1 for a free sector and 0 otherwise.
            listing.free_sectors += d80::d80_fat_get(image, n) == d80::kFatFree;
        }
        const auto offsets = d80::directory_slot_offsets();
        // The index counts free slots too, so an entry's slot number is its position in the
        // directory, with gaps where slots are free.
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint8_t first = image.bytes[offsets[i]];
            if (d80::slot_is_free(first)) {
                continue;
            }
            const d80::D80DirEntry e = d80::entry_at(image.bytes, offsets[i]);
            D80EntryInfo entry{static_cast<std::int32_t>(i),
                               e.type_letter,
                               e.name,
                               e.length,
                               e.param1,
                               e.param2,
                               e.flag,
                               e.first_sector,
                               0};
            // Nothing is extracted here: the callback ignores the data and counts the pieces
            // handed to it, which replaces the 0 set as the entry's sector count above.
            d80::d80_export_file(image, e, [&](std::span<const std::uint8_t>) {
                ++entry.sectors;
                return true;
            });
            listing.entries.push_back(entry);
        }
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::info
