// MB-02 images: the boot sector, the layout, every directory with its entries, and everything
// the image checker finds.

#include "programs/reelinfo/report.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"
#include "mb02/check.hpp"
#include "mb02/layout.hpp"
#include "mb02/rules.hpp"
#include "mb02/volume.hpp"

#include <algorithm>
#include <map>

namespace reel::info {

namespace {

using namespace mb02;

// Several names differ from their enumerators, such as boot_constants for not_mb02 and
// no_directory_header for no_header, so they cannot be derived from the enum. inspect_mb02
// compares a finding's kind with the text geometry_mismatch; renaming it here alone would let that
// mismatch be reported twice.
const char* kind_name(ProblemKind kind) {
    switch (kind) {
    case ProblemKind::partial_sector:
        return "partial_sector";
    case ProblemKind::too_small:
        return "too_small";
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
    return "unknown";
}

// Sector, directory and entry are independent, and a negative number means the problem has no such
// place. One problem can therefore carry from zero to three places, kept in this order.
Finding finding(const Problem& p) {
    Finding f{kind_name(p.kind), {}, describe(p)};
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

// An entry whose 17 header bytes announce another length than its body goes onto tape as a
// header and a data block that disagree; unvault warns, and this says so ahead.
Finding header_length_note(const Mb02DirEntry& e, std::int32_t directory, std::int32_t entry) {
    return {"data_length_mismatch",
            {{"directory", directory}, {"entry", entry}},
            strprintf("its header announces %u bytes but the file holds %u; extracted to tape, "
                      "the header and data block disagree",
                      unsigned{e.data_length}, e.file_length)};
}

// Needs a volume whose layout has been adopted, since it reads the root sector and follows FAT
// chains. It goes from root slot to directory chain to entries, filling listing and adding to
// notes as it meets headers that disagree with their files.
void list_directories(const Volume& volume, Mb02Listing& listing, std::vector<Finding>& notes) {
    // Entries that share a first sector (damage) share one walk, so listing stays linear.
    std::map<std::uint32_t, std::uint32_t> chain_sectors;
    // try_emplace puts a 0 in for a first sector not seen before, and that alone triggers the
    // chain walk. Two entries that both start at sector 40 cost one walk, and the second gets the
    // stored count.
    const auto sectors_from = [&](std::uint32_t first) {
        const auto [it, added] = chain_sectors.try_emplace(first, 0);
        if (added) {
            it->second = static_cast<std::uint32_t>(read_chain(volume, first).sectors.size());
        }
        return it->second;
    };
    const auto root = volume.image.sector(volume.layout.root_sector);
    for (std::size_t d = 0; d < kRootSlots; ++d) {
        const Mb02RootSlot slot = decode_root_slot(root, d);
        if (!slot.exists()) {
            continue;
        }
        Mb02DirectoryInfo directory;
        // The number is the root slot, not a running count: with slots 0 and 3 in use, the
        // directories are numbered 0 and 3.
        directory.number = static_cast<std::int32_t>(d);
        directory.first_sector = slot.first_sector();
        // Runs on across the sectors of the directory's chain, so the first entry of the second
        // sector has index kEntriesPerSector. It is stepped in the loop header so that skipped
        // entries are counted too.
        std::int32_t index = 0;
        for (const std::uint32_t n : read_chain(volume, slot.first_sector()).sectors) {
            const auto sector = volume.image.sector(n);
            for (std::size_t i = 0; i < kEntriesPerSector; ++i, ++index) {
                const auto bytes = sector.subspan(i * kEntrySize, kEntrySize);
                const Mb02DirEntry e = decode_entry(bytes);
                // The very first entry may be the directory's own header, which supplies the name
                // and is not listed as a file. A directory whose first entry is of another kind
                // keeps the name it was constructed with.
                if (index == 0 && e.kind == kEntryDirectoryHeader) {
                    directory.name = e.name;
                    continue;
                }
                if (!entry_in_use(e.kind)) {
                    continue;
                }
                Mb02EntryInfo entry;
                entry.index = index;
                entry.kind = e.kind;
                // These values come from the entry's header part. The length, address and flag
                // below describe the stored file and may disagree with them.
                entry.header = {e.type, e.name, e.data_length, e.param1, e.param2};
                entry.address = e.address;
                entry.length = e.file_length;
                entry.flag = e.flag;
                entry.first_sector = static_cast<std::uint16_t>(first_sector_of(e));
                // The first-sector field of an empty file may name a sector it does not own.
                entry.sectors = e.file_length == 0 ? 0 : sectors_from(first_sector_of(e));
                // Time and date are little-endian words at bytes 1 and 3 of the raw entry, read
                // from there because the decoded entry is not used for them.
                const std::uint16_t time = read_le16(bytes.data() + 1);
                const std::uint16_t date = read_le16(bytes.data() + 3);
                // Two zero words mean that no date was recorded, and time_date stays empty. One
                // zero word is not enough: midnight with a valid date is still kept.
                if (time != 0 || date != 0) {
                    entry.time_date.emplace(time, date);
                }
                // Header and body are compared just for entries that store both; with one part
                // alone there are no two lengths to disagree.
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

// Both the checker and image_sectors look at bytes before it is moved into the volume. The boot
// sector is then decoded and reported even from a damaged image, while FAT and directories are
// read after the layout has been found to fit.
FileReport inspect_mb02(ByteBuffer&& bytes) {
    FileReport report;
    report.format = Format::mb02;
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
    volume.image.bytes = std::move(bytes);
    Mb02Listing listing;
    // Zero-filled and then covered with as many bytes as the image has, so a file shorter than the
    // boot fields can still be decoded, with its absent fields as zeros.
    std::array<std::uint8_t, kBootDiskId + kDiskIdSize> head{};
    std::copy_n(volume.image.bytes.begin(), std::min(head.size(), volume.image.bytes.size()),
                head.begin());
    const Mb02BootSector boot = decode_boot_sector(head);
    listing.disk_name = boot.disk_name;
    listing.tracks = boot.tracks;
    listing.sectors_per_track = boot.sectors_per_track;
    listing.sides = boot.sides;
    listing.image_sectors = volume.image.sector_count();
    // Widening the first factor makes the whole product 64-bit, so large values in a damaged boot
    // sector do not wrap around.
    const std::uint64_t geometry = std::uint64_t{boot.tracks} * boot.sectors_per_track * boot.sides;
    // Remembers whether the checker has already complained about the geometry, so that the test
    // below does not add a second problem of the same kind.
    const bool geometry_reported =
        std::any_of(report.problems.begin(), report.problems.end(),
                    [](const Finding& f) { return f.kind == "geometry_mismatch"; });
    if (listing.image_sectors == expected && expected != geometry) {
        report.notes.push_back(
            {"extra_sectors",
             {},
             strprintf("the image holds %llu sectors, %llu more than its geometry counts, as the "
                       "larger converter's images do",
                       static_cast<unsigned long long>(expected),
                       static_cast<unsigned long long>(expected - geometry))});
    } else if (listing.image_sectors != expected && !geometry_reported) {
        // Reached when the image's sector count differs from what image_sectors gave, including
        // the 0 used when it gave no value.
        report.problems.push_back(
            {"geometry_mismatch",
             {},
             strprintf("the geometry counts %llu sectors but the image holds %llu",
                       static_cast<unsigned long long>(geometry),
                       static_cast<unsigned long long>(listing.image_sectors))});
    }

    const Layout layout = layout_from_boot(head);
    listing.layout_usable = layout_fits(layout, volume.image.sector_count());
    // Stored even when it does not fit, because the table and the JSON show the layout's numbers
    // in either case.
    listing.layout = layout;
    if (listing.layout_usable) {
        // The layout has to be adopted before the FAT is read below and before list_directories
        // follows chains through it.
        adopt_layout(volume, layout);
        for (std::uint32_t n = 0; n < volume.limit; ++n) {
            const std::uint16_t w = fat_get(volume, n);
            // A sector counts as free, as used or, when its word marks it as beyond the disk, as
            // neither. The two totals can therefore add up to less than volume.limit.
            if (fat_is_free(w)) {
                ++listing.free_sectors;
            } else if (w != kFatBeyondDisk) {
                ++listing.used_sectors;
            }
        }
        // Its notes join those already made from the checker's findings and the sector count, so
        // they come last.
        list_directories(volume, listing, report.notes);
    }
    report.listing = std::move(listing);
    return report;
}

} // namespace reel::info
