// D80 images: the system sector, the free sectors, every directory entry, and everything the
// image checker finds.

#include "programs/reelinfo/report.hpp"

#include "d80/check.hpp"
#include "d80/d80.hpp"

#include <algorithm>

namespace reel::info {

namespace {

constexpr std::size_t kDirectoryEnd = d80_first_data_sector * d80_sector_size;

const char* kind_name(D80ProblemKind kind) {
    switch (kind) {
    case D80ProblemKind::not_d80:
        return "not_d80";
    case D80ProblemKind::image_length:
        return "image_length";
    case D80ProblemKind::unavailable_value:
        return "unavailable_value";
    case D80ProblemKind::spare_nibble:
        return "spare_nibble";
    case D80ProblemKind::lost_sector:
        return "lost_sector";
    case D80ProblemKind::chain_out_of_range:
        return "chain_out_of_range";
    case D80ProblemKind::chain_loop:
        return "chain_loop";
    case D80ProblemKind::chain_bad_value:
        return "chain_bad_value";
    case D80ProblemKind::cross_link:
        return "cross_link";
    case D80ProblemKind::length_mismatch:
        return "length_mismatch";
    }
    return "unknown";
}

Finding finding(const D80Problem& p) {
    Finding f{kind_name(p.kind), {}, describe(p)};
    if (p.sector >= 0) {
        f.where.emplace_back(p.kind == D80ProblemKind::unavailable_value ? "table_value" : "sector",
                             p.sector);
    }
    if (p.slot >= 0) {
        f.where.emplace_back("slot", p.slot);
    }
    return f;
}

} // namespace

FileReport inspect_d80(ByteBuffer&& bytes) {
    FileReport report;
    report.format = Format::d80;
    for (const D80Problem& p : check_d80_image(std::span<const std::uint8_t>(bytes))) {
        report.problems.push_back(finding(p));
    }
    D80Listing listing;
    listing.image_sectors = bytes.size() / d80_sector_size;
    listing.directory_readable = bytes.size() >= kDirectoryEnd;
    const std::size_t capacity = std::max(bytes.size(), kDirectoryEnd);
    std::optional<D80Image> loaded = load_d80_image(std::move(bytes), capacity);
    if (!loaded) {
        report.error = "not enough memory";
        return report;
    }
    const D80Image& image = *loaded;
    listing.disk_name = image.info.disk_name;
    listing.tracks = image.info.format[2];
    listing.sectors_per_track = image.info.format[3];
    if (listing.directory_readable) {
        const std::uint64_t geometry =
            std::uint64_t{listing.tracks} * listing.sectors_per_track * 2;
        const auto limit = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({geometry, listing.image_sectors, d80_table_values}));
        for (std::uint32_t n = d80_first_data_sector; n < limit; ++n) {
            listing.free_sectors += d80_fat_get(image, n) == d80_fat_free;
        }
        const auto offsets = d80_directory_slot_offsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint8_t first = image.bytes[offsets[i]];
            if (d80_slot_is_free(first)) {
                continue;
            }
            const D80DirEntry e =
                d80_entry_from_bytes(std::span<const std::uint8_t, d80_entry_size>(
                    image.bytes.data() + offsets[i], d80_entry_size));
            D80EntryInfo entry{static_cast<std::int32_t>(i),
                               e.type_letter,
                               e.name,
                               e.length,
                               e.param1,
                               e.param2,
                               e.flag,
                               e.first_sector,
                               0};
            d80_export_file(image, e, [&](std::span<const std::uint8_t>) {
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
