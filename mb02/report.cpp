// MB-02 images as reelinfo lists them.

#include "mb02/report.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "mb02/check.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"
#include "mb02/volume.hpp"
#include "tape/report.hpp"

#include <algorithm>
#include <map>
#include <ostream>

namespace reel::mb02 {

using formats::Finding;

namespace {

// Turns the bytes of an MB-02 image into a report of problems, notes and a listing that prints
// itself as text or JSON. The describe function drives the rest: it runs the checker, converts the
// results through finding and kind_name, reads the boot fields, and goes on to the FAT and
// directories once the layout is known to fit. Then list_directories fills plain rows that both
// output methods read, so text and JSON rest on the same data. The order in describe matters,
// because the image bytes move into the volume part way through. Apart from that path, resembles
// judges a file by its length and geometry words.
const char* kind_name(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::partial_sector:
        return "partial_sector";
    case ProblemKind::too_small:
        return "too_small";
    // The text differs from the enumerator here, and also for fat_length_wrong and no_header, so a
    // name in a report cannot always be searched for as an enumerator.
    case ProblemKind::not_mb02:
        return "boot_constants";
    case ProblemKind::bad_layout:
        return "bad_layout";
    case ProblemKind::layout_not_standard:
        return "layout_not_standard";
    case ProblemKind::geometry_mismatch:
        return "geometry_mismatch";
    case ProblemKind::fat_length_wrong:
        return "fat_length";
    case ProblemKind::disk_id_check:
        return "disk_id_check";
    case ProblemKind::fat_copies_differ:
        return "fat_copies_differ";
    case ProblemKind::fat_checksum:
        return "fat_checksum";
    case ProblemKind::reserved_word:
        return "reserved_word";
    case ProblemKind::missing_sector:
        return "missing_sector";
    case ProblemKind::lost_sector:
        return "lost_sector";
    case ProblemKind::root_slot_word:
        return "root_slot_word";
    case ProblemKind::name_check:
        return "name_check";
    case ProblemKind::no_header:
        return "no_directory_header";
    case ProblemKind::chain_out_of_range:
        return "chain_out_of_range";
    case ProblemKind::chain_reserved:
        return "chain_reserved";
    case ProblemKind::chain_loop:
        return "chain_loop";
    case ProblemKind::chain_free_sector:
        return "chain_free_sector";
    case ProblemKind::chain_bad_end:
        return "chain_bad_end";
    case ProblemKind::cross_link:
        return "cross_link";
    case ProblemKind::length_mismatch:
        return "length_mismatch";
    case ProblemKind::unknown_entry:
        return "unknown_entry";
    }
    // The switch has no default label, so a compiler that warns about unhandled enumerators can
    // point at a kind added without a name; a value outside the enumeration ends here.
    return "unknown";
}

// Pairs the short name of the problem with its sentence and appends the places that apply, in the
// order sector, directory, entry.
Finding finding(const Problem& p) {
    Finding f{kind_name(p.kind), {}, describe(p)};
    // A negative number means the problem has no such place. Zero must pass the test, because
    // sector 0 is the boot sector and directories and entries are counted from 0 too.
    if (p.sector >= 0) {
        // The checker gives the first differing FAT byte in place of a sector.
        f.where.emplace_back(p.kind == ProblemKind::fat_copies_differ ? "fat_byte" : "sector",
                             p.sector);
    }
    if (p.directory >= 0) {
        f.where.emplace_back("directory", p.directory);
    }
    if (p.entry >= 0) {
        f.where.emplace_back("entry", p.entry);
    }
    return f;
}

// Names for the JSON output. Free and unknown kinds share one name; write_json puts the raw byte
// beside it as kind_byte, so the two can still be told apart.
const char* entry_kind_name(std::uint8_t kind) {
    switch (entry_kind(kind)) {
    case EntryKind::header_and_body:
        return "header_and_body";
    case EntryKind::body_only:
        return "body";
    case EntryKind::header_only:
        return "header";
    case EntryKind::directory_header:
        return "directory_header";
    case EntryKind::free:
    case EntryKind::unknown:
        break;
    }
    return "unknown";
}

// Four characters wide; a kind the suite cannot interpret shows its byte.
std::string entry_kind_text(std::uint8_t kind) {
    switch (entry_kind(kind)) {
    case EntryKind::header_and_body:
        return "file";
    case EntryKind::body_only:
        return "body";
    case EntryKind::header_only:
        return "head";
    case EntryKind::directory_header:
        return "dir";
    case EntryKind::free:
    case EntryKind::unknown:
        break;
    }
    return strprintf("0x%02X", kind);
}

// One line of the listing, filled by list_directories and read by print and write_json. A field
// added here has to be written in both to appear in both.
struct EntryRow {
    std::int32_t index = 0; // counted over the directory's whole chain; 0 is its header entry
    std::uint8_t kind = 0;
    tape::TapeHeader header;
    std::uint16_t address = 0;
    std::uint32_t length = 0;
    std::uint8_t flag = 0;
    std::uint16_t first_sector = 0;
    std::uint32_t sectors = 0; // in its chain, as far as the chain can be followed
    // Holds the time word first and the date word second, the order dos_date_time is given them
    // in. It stays empty when both words on the disk are zero.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> time_date;
};

// The number is the index of the root slot, so unused slots leave gaps in the numbering. The name
// stays all zero bytes when the first entry of the directory is not a header.
struct DirectoryRows {
    std::int32_t number = 0;
    std::array<std::uint8_t, 10> name{};
    std::uint32_t first_sector = 0;
    std::vector<EntryRow> entries;
};

// Filled field by field by describe and only read afterwards. The boot fields and image_sectors
// are set for any input, while the sector counts and directories keep their initial values unless
// layout_usable is true.
class Mb02Listing final : public formats::Listing {
public:
    std::array<std::uint8_t, 10> disk_name{};
    std::uint16_t tracks = 0;
    std::uint16_t sectors_per_track = 0;
    std::uint16_t sides = 0;
    std::uint64_t image_sectors = 0; // whole sectors in the file
    // The rest needs a layout that fits the image.
    bool layout_usable = false;
    // Set even when it does not fit the image, since both outputs show its numbers to explain why
    // nothing more was read.
    Layout layout;
    std::uint32_t free_sectors = 0;
    std::uint32_t used_sectors = 0;
    std::vector<DirectoryRows> directories;

    void print(std::ostream& out) const override {
        // The casts match %llu: std::uint64_t may be another type of the same width, and a
        // printf-style call does not convert its arguments.
        out << strprintf("Disk %s: %u x %u x %u = %llu sectors, the image holds %llu\n",
                         tape::quoted_name(disk_name).c_str(), tracks, sectors_per_track, sides,
                         static_cast<unsigned long long>(geometry()),
                         static_cast<unsigned long long>(image_sectors));
        const std::string layout_text =
            strprintf("FAT of %u sectors at %u and %u, root at %u", layout.fat_sectors,
                      layout.first_fat, layout.second_fat, layout.root_sector);
        // Stopping here keeps the zero counts and the empty directory list from being shown as if
        // they had been read from the disk.
        if (!layout_usable) {
            out << "Layout: " << layout_text << ": unusable, nothing more can be read\n";
            return;
        }
        out << "Layout: " << layout_text << "; " << free_sectors << " sectors free, "
            << used_sectors << " used\n";
        for (const DirectoryRows& d : directories) {
            out << strprintf("\nDirectory %d %s, first sector %u, %s\n", d.number,
                             tape::quoted_name(d.name).c_str(), d.first_sector,
                             formats::count_text(d.entries.size(), "entry", "entries").c_str());
            if (d.entries.empty()) {
                continue;
            }
            // The titles are spaced to fit the cell widths used below (5, 4, 9, 12, 7, 5, 6, 6,
            // then flag, 5 and 4) with one blank between cells. A changed width needs the same
            // change here.
            out << "Entry Kind Type      Name          Length  Addr Param1 Param2 Flag First Secs "
                   "Date\n";
            formats::TableRow row;
            for (const EntryRow& e : d.entries) {
                row.number(static_cast<std::uint64_t>(e.index), 5).text(entry_kind_text(e.kind), 4);
                row.text(tape::header_type_text(e.header.type), 9)
                    .text(tape::quoted_name(e.header.name), 12);
                row.number(e.length, 7).number(e.address, 5);
                row.number(e.header.param1, 6).number(e.header.param2, 6).hex(e.flag);
                row.number(e.first_sector, 5).number(e.sectors, 4);
                // The date is the last column, so leaving it out shifts nothing else in the row.
                if (e.time_date) {
                    row.text(formats::dos_date_time(e.time_date->first, e.time_date->second));
                }
                row.print(out);
            }
        }
    }

    // Writes the same data as print but keeps its shape for unusable layouts: the counts become
    // null and the directories an empty array, so a reader finds the same top-level keys either
    // way.
    void write_json(formats::JsonWriter& json) const override {
        tape::write_disk_member(disk_name, tracks, sectors_per_track, sides, image_sectors, json);
        json.key("layout")
            .begin_object()
            .member("usable", layout_usable)
            .member("fat_sectors", layout.fat_sectors)
            .member("first_fat", layout.first_fat)
            .member("second_fat", layout.second_fat)
            .member("root_sector", layout.root_sector)
            .end_object();
        json.key("free_sectors");
        // The key is already written, so exactly one value has to follow it. Null says that the
        // count is not known, which 0 would not.
        layout_usable ? json.value(free_sectors) : json.null();
        json.key("used_sectors");
        layout_usable ? json.value(used_sectors) : json.null();
        json.key("directories").begin_array();
        for (const DirectoryRows& d : directories) {
            json.begin_object()
                .member("number", d.number)
                .member("name", tape::name_text(d.name))
                .key("name_bytes")
                .bytes(d.name)
                .member("first_sector", d.first_sector);
            json.key("entries").begin_array();
            for (const EntryRow& e : d.entries) {
                json.begin_object();
                // These members go into the entry object just opened, next to the ones added
                // below, so a new member must not reuse one of their names.
                tape::write_header_members(e.header, json);
                json.member("index", e.index)
                    .member("kind", entry_kind_name(e.kind))
                    .member("kind_byte", e.kind)
                    .member("address", e.address)
                    .member("length", e.length)
                    .member("flag", e.flag)
                    .member("first_sector", e.first_sector)
                    .member("sectors", e.sectors);
                // An entry without a date has no date_time member at all, rather than a null one.
                if (e.time_date) {
                    json.member("date_time",
                                formats::dos_date_time(e.time_date->first, e.time_date->second));
                }
                json.end_object();
            }
            json.end_array().end_object();
        }
        json.end_array();
    }

private:
    // Widening the first factor makes the whole product 64 bits wide. Three 16-bit words can reach
    // about 2.8e14, far beyond 32 bits, and a damaged boot sector can hold such words.
    std::uint64_t geometry() const { return std::uint64_t{tracks} * sectors_per_track * sides; }
};

// An entry whose 17 header bytes announce another length than its body goes onto tape as a
// header and a data block that disagree; unvault warns, and this says so ahead.
Finding header_length_note(const Mb02DirEntry& e, std::int32_t directory, std::int32_t entry) {
    return {"data_length_mismatch",
            {{"directory", directory}, {"entry", entry}},
            strprintf("its header announces %u bytes but the file holds %u; extracted to tape, "
                      "the header and data block disagree",
                      unsigned{e.data_length}, e.file_length)};
}

// Needs a volume whose layout fits and has been adopted, as describe ensures, because the root
// sector and the chains are found through it. Rows go to the listing and length disagreements to
// the notes, after those the checker gave.
void list_directories(const Volume& volume, Mb02Listing& listing, std::vector<Finding>& notes) {
    // Entries that share a first sector (damage) share one walk, so listing stays linear.
    std::map<std::uint32_t, std::uint32_t> chain_sectors;
    const auto sectors_from = [&](std::uint32_t first) {
        // One lookup both finds and inserts: the first request for a sector adds a 0 and replaces
        // it with the length of the walk, and later requests, from other directories too, return
        // the stored count.
        const auto [it, added] = chain_sectors.try_emplace(first, 0);
        if (added) {
            it->second = static_cast<std::uint32_t>(read_chain(volume, first).sectors.size());
        }
        return it->second;
    };
    const auto root = volume.image.sector(volume.layout.root_sector);
    for (std::size_t d = 0; d < kRootSlots; ++d) {
        const Mb02RootSlot slot = decode_root_slot(root, d);
        // An empty slot is passed over without renumbering: with slots 0 and 2 in use, the listing
        // shows directories 0 and 2.
        if (!slot.exists()) {
            continue;
        }
        DirectoryRows directory;
        directory.number = static_cast<std::int32_t>(d);
        directory.first_sector = slot.first_sector();
        std::int32_t index = 0;
        // The fault of the chain is not looked at here, so a damaged directory still lists the
        // entries in the sectors that were reached. The checker's findings tell of the damage.
        for (const std::uint32_t n : read_chain(volume, slot.first_sector()).sectors) {
            const auto sector = volume.image.sector(n);
            // The index runs on from one sector to the next and also counts skipped entries, so it
            // gives the position in the whole directory and not the row in the listing.
            for (std::size_t i = 0; i < kEntriesPerSector; ++i, ++index) {
                const auto bytes = sector.subspan(i * kEntrySize, kEntrySize);
                const Mb02DirEntry e = decode_entry(bytes);
                // Just the entry at index 0 can name the directory. A header kind found further on
                // goes through the in-use test below and can be listed like other entries.
                if (index == 0 && e.kind == kEntryDirectoryHeader) {
                    directory.name = e.name;
                    continue;
                }
                if (!entry_in_use(e.kind)) {
                    continue;
                }
                EntryRow entry;
                entry.index = index;
                entry.kind = e.kind;
                entry.header = {e.type, e.name, e.data_length, e.param1, e.param2};
                entry.address = e.address;
                entry.length = e.file_length;
                entry.flag = e.flag;
                entry.first_sector = static_cast<std::uint16_t>(first_sector_of(e));
                // The first-sector field of an empty file may name a sector it does not own.
                entry.sectors = e.file_length == 0 ? 0 : sectors_from(first_sector_of(e));
                // The two little-endian words lie in bytes 1 to 2 and 3 to 4 of the entry,
                // straight after the kind byte.
                const std::uint16_t time = read_le16(bytes.data() + 1);
                const std::uint16_t date = read_le16(bytes.data() + 3);
                // One non-zero word is enough, so a file dated at midnight, whose time word is 0,
                // keeps its date.
                if (time != 0 || date != 0) {
                    entry.time_date.emplace(time, date);
                }
                // The comparison makes sense just for entries holding both a header and a body.
                // With 6912 announced and 6911 stored, for example, a note is added and the entry
                // is still listed.
                if (entry_kind(e.kind) == EntryKind::header_and_body &&
                    e.data_length != e.file_length) {
                    notes.push_back(header_length_note(e, directory.number, index));
                }
                directory.entries.push_back(entry);
            }
        }
        listing.directories.push_back(std::move(directory));
    }
}

} // namespace

// Ignores the signature and tests whether the geometry words explain the file length to the byte:
// 80 tracks of 10 sectors on 2 sides are 1600 sectors, so the file must hold 1638400 bytes. Bytes
// 0 and 3 are reported but not tested, so a caller should have ruled out a valid signature first.
std::string resembles(std::span<const std::uint8_t> b) {
    // One whole sector is required before the words at offsets 4, 6 and 8 are read, so a short
    // file gets the empty answer.
    if (b.size() >= kSectorSize) {
        const auto sectors = image_sectors_for(read_le16(b.data() + 4), read_le16(b.data() + 6),
                                               read_le16(b.data() + 8), b.size());
        if (sectors && b.size() == std::size_t{*sectors} * kSectorSize) {
            return strprintf("it looks like an MB-02 image whose signature is damaged: byte 0 is "
                             "0x%02X (0x%02X expected), byte 3 is %u (%u expected)",
                             b[0], kBootJump, b[3], kFormatMb02);
        }
    }
    return {};
}

formats::Description describe(ByteBuffer bytes, const formats::DescribeContext&) {
    formats::Description report;
    for (const Problem& p : find_problems(std::span<const std::uint8_t>(bytes))) {
        // Disks formatted elsewhere may place the FAT copies and root differently and be sound,
        // and may hold entries of kinds the suite does not know.
        (p.kind == ProblemKind::layout_not_standard || p.kind == ProblemKind::unknown_entry
             ? report.notes
             : report.problems)
            .push_back(finding(p));
    }
    // The checker lets through any number of sectors its FAT covers; readers want exactly the
    // geometry's, which the larger converter's images exceed by design.
    const auto expected = image_sectors(bytes).value_or(0);
    Volume volume;
    // The checker and image_sectors have to run before this move, since they read the bytes
    // through the parameter. From here on the image is reached through the volume.
    volume.image.bytes = std::move(bytes);
    auto listing = std::make_unique<Mb02Listing>();
    // A zero-filled copy of the start of the image lets the boot fields be decoded from a file
    // shorter than they are; missing bytes read as 0. Its size is what layout_from_boot asserts.
    std::array<std::uint8_t, kBootDiskId + kDiskIdSize> head{};
    std::copy_n(volume.image.bytes.begin(), std::min(head.size(), volume.image.bytes.size()),
                head.begin());
    const Mb02BootSector boot = decode_boot_sector(head);
    listing->disk_name = boot.disk_name;
    listing->tracks = boot.tracks;
    listing->sectors_per_track = boot.sectors_per_track;
    listing->sides = boot.sides;
    listing->image_sectors = volume.image.sector_count();
    const std::uint64_t geometry = std::uint64_t{boot.tracks} * boot.sectors_per_track * boot.sides;
    // Looks for the name that kind_name gives this problem, so that the mismatch is not reported
    // twice. The two texts have to stay the same.
    const bool geometry_reported =
        std::any_of(report.problems.begin(), report.problems.end(),
                    [](const Finding& f) { return f.kind == "geometry_mismatch"; });
    if (listing->image_sectors == expected && expected != geometry) {
        report.notes.push_back(
            {"extra_sectors",
             {},
             strprintf("the image holds %llu sectors, %llu more than its geometry counts, as the "
                       "larger converter's images do",
                       static_cast<unsigned long long>(expected),
                       static_cast<unsigned long long>(expected - geometry))});
    } else if (listing->image_sectors != expected && !geometry_reported) {
        report.problems.push_back(
            {"geometry_mismatch",
             {},
             strprintf("the geometry counts %llu sectors but the image holds %llu",
                       static_cast<unsigned long long>(geometry),
                       static_cast<unsigned long long>(listing->image_sectors))});
    }

    const Layout layout = layout_from_boot(head);
    // This verdict comes before adopt_layout and before the FAT is read, because the layout comes
    // from the boot sector and may point outside the image.
    listing->layout_usable = layout_fits(layout, volume.image.sector_count());
    listing->layout = layout;
    if (listing->layout_usable) {
        adopt_layout(volume, layout);
        for (std::uint32_t n = 0; n < volume.limit; ++n) {
            const std::uint16_t w = fat_get(volume, n);
            if (fat_is_free(w)) {
                ++listing->free_sectors;
            } else if (w != kFatBeyondDisk) {
                ++listing->used_sectors;
            }
        }
        list_directories(volume, *listing, report.notes);
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::mb02
