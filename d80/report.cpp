// D80 images as reelinfo lists them.

#include "d80/report.hpp"

#include "common/text.hpp"
#include "d80/check.hpp"
#include "d80/rules.hpp"
#include "d80/volume.hpp"
#include "tape/header_text.hpp"
#include "tape/report.hpp"

#include <algorithm>
#include <ostream>

namespace reel::d80 {

using formats::Finding;

namespace {

const char* kind_name(Fault kind) {
    switch (kind) {
    case Fault::not_d80:
        return "not_d80";
    case Fault::image_length:
        return "image_length";
    case Fault::unavailable_value:
        return "unavailable_value";
    case Fault::spare_nibble:
        return "spare_nibble";
    case Fault::lost_sector:
        return "lost_sector";
    case Fault::chain_out_of_range:
        return "chain_out_of_range";
    case Fault::chain_loop:
        return "chain_loop";
    case Fault::chain_bad_value:
        return "chain_bad_value";
    case Fault::chain_free_sector:
        return "chain_free_sector";
    case Fault::cross_link:
        return "cross_link";
    case Fault::length_mismatch:
        return "length_mismatch";
    }
    return "unknown";
}

Finding finding(const Problem& p) {
    Finding f{kind_name(p.kind), {}, describe(p)};
    if (p.sector >= 0) {
        f.where.emplace_back(p.kind == Fault::unavailable_value ? "table_value" : "sector",
                             p.sector);
    }
    if (p.slot >= 0) {
        f.where.emplace_back("slot", p.slot);
    }
    return f;
}

struct EntryRow {
    std::int32_t slot = 0;
    std::uint8_t letter = 0;
    std::array<std::uint8_t, 10> name{}; // padded with 0 bytes on the disk
    std::uint16_t length = 0;
    std::uint16_t param1 = 0;
    std::uint16_t param2 = 0;
    std::uint8_t flag = 0; // meaningful for a headerless file ('H') only
    std::uint16_t first_sector = 0;
    std::uint32_t sectors = 0;
};

class D80Listing final : public formats::Listing {
public:
    std::array<std::uint8_t, 10> disk_name{};
    std::uint8_t tracks = 0;
    std::uint8_t sectors_per_track = 0;
    std::uint8_t sides = 2;
    std::uint64_t image_sectors = 0;
    bool directory_readable = false; // the image holds the table and the directory
    std::uint32_t free_sectors = 0;
    std::vector<EntryRow> entries;

    void print(std::ostream& out) const override {
        out << strprintf("Disk %s: %u x %u x %u = %u sectors, the image holds %llu",
                         tape::quoted_name(disk_name).c_str(), tracks, sectors_per_track, sides,
                         tracks * sectors_per_track * sides,
                         static_cast<unsigned long long>(image_sectors));
        if (!directory_readable) {
            out << "; too short for a directory\n";
            return;
        }
        out << "; " << free_sectors << " sectors free\n";
        if (entries.empty()) {
            return;
        }
        out << "Slot T Name         Length Param1 Param2 Flag First Secs\n";
        formats::TableRow row;
        for (const EntryRow& e : entries) {
            row.number(static_cast<std::uint64_t>(e.slot), 4)
                .text(tape::spectrum_text({&e.letter, 1}));
            row.text(tape::quoted_name(e.name), 12).number(e.length, 6);
            row.number(e.param1, 6).number(e.param2, 6);
            if (e.letter == kHeaderlessLetter) {
                row.hex(e.flag);
            } else {
                row.text("", 4);
            }
            row.number(e.first_sector, 5).number(e.sectors, 4).print(out);
        }
    }

    void write_json(formats::JsonWriter& json) const override {
        tape::write_disk_member(disk_name, tracks, sectors_per_track, sides, image_sectors, json);
        json.key("free_sectors");
        directory_readable ? json.value(free_sectors) : json.null();
        json.key("entries").begin_array();
        for (const EntryRow& e : entries) {
            json.begin_object()
                .member("slot", e.slot)
                .member("type_letter", tape::spectrum_text({&e.letter, 1}))
                .member("name", tape::name_text(e.name))
                .key("name_bytes")
                .bytes(e.name)
                .member("length", e.length)
                .member("param1", e.param1)
                .member("param2", e.param2)
                .key("flag");
            e.letter == kHeaderlessLetter ? json.value(e.flag) : json.null();
            json.member("first_sector", e.first_sector).member("sectors", e.sectors).end_object();
        }
        json.end_array();
    }
};

} // namespace

std::string resembles(std::span<const std::uint8_t> b) {
    if (b.size() >= kSignatureOffset + 4) {
        const std::size_t size = geometry_of(b).image_size();
        if (size >= kSystemAreaSize && size == b.size()) {
            return "it looks like a D80 image without its \"SDOS\" signature at byte 204";
        }
    }
    return {};
}

formats::Description describe(ByteBuffer bytes, const formats::DescribeContext&) {
    formats::Description report;
    for (const Problem& p : find_problems(std::span<const std::uint8_t>(bytes))) {
        report.problems.push_back(finding(p));
    }
    auto listing = std::make_unique<D80Listing>();
    listing->image_sectors = bytes.size() / kSectorSize;
    listing->directory_readable = bytes.size() >= kSystemAreaSize;
    const std::size_t capacity = std::max(bytes.size(), kSystemAreaSize);
    const D80Image image = load_d80_image(std::move(bytes), capacity);
    const Geometry geometry = geometry_of(image.info);
    listing->disk_name = image.info.disk_name;
    listing->tracks = geometry.tracks;
    listing->sectors_per_track = geometry.sectors_per_track;
    listing->sides = geometry.sides;
    if (listing->directory_readable) {
        const auto end = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({geometry.sectors(), listing->image_sectors, kTableValues}));
        for (std::uint32_t n = kFirstDataSector; n < end; ++n) {
            listing->free_sectors += d80_fat_get(image, n) == kFatFree;
        }
        const auto offsets = directory_slot_offsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint8_t first = image.bytes[offsets[i]];
            if (slot_is_free(first)) {
                continue;
            }
            const D80DirEntry e = entry_at(image.bytes, offsets[i]);
            EntryRow entry{static_cast<std::int32_t>(i),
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
            listing->entries.push_back(entry);
        }
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::d80
