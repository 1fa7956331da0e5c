// The MB-02 image checker: every problem of an image, found on the format's shared rules.
#include "mb02/check.hpp"
#include "mb02/rules.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <optional>

namespace reel::mb02 {

namespace {

// What the checker finds wrong with the length of a file of `size` bytes: a partial sector at
// its end.
std::optional<Problem> partial_sector_problem(std::uint64_t size) {
    // A length of 0 passes here, since it is a whole number of sectors; `run` reports it as too
    // small instead. With 1024-byte sectors a file of 1500 bytes fails, because 476 bytes are left
    // after its one whole sector.
    if (size % kSectorSize == 0) {
        return std::nullopt;
    }
    return Problem{ProblemKind::partial_sector,    -1, -1, -1, -1, -1, kSectorSize,
                   static_cast<std::int64_t>(size)};
}

// And with the number of whole sectors it holds, given its boot sector and a layout that fits.
std::optional<Problem> geometry_problem(const Mb02BootSector& boot, const Layout& layout,
                                        std::uint64_t sectors) {
    // The first factor is widened so that the whole product is computed in 64 bits and cannot wrap
    // in a narrower type.
    const std::uint64_t geometry = std::uint64_t{boot.tracks} * boot.sectors_per_track * boot.sides;
    // An image may hold more sectors than its geometry counts (the large converter keeps 2048
    // sectors for a 2032-sector geometry) as long as its FAT describes all of them.
    if (geometry != 0 && sectors >= geometry && sectors <= layout.fat_words()) {
        return std::nullopt;
    }
    // A geometry of 0 is reported with 0 as the expected count, so the message shows it beside the
    // sectors held.
    return Problem{
        ProblemKind::geometry_mismatch,    -1, -1, -1, -1, -1, static_cast<std::int64_t>(geometry),
        static_cast<std::int64_t>(sectors)};
}

// Who a chain belongs to: a directory (entry -1) or a file entry of a directory.
struct Owner {
    // Also the root slot number, as `check_directories` numbers directories by their slots.
    std::int32_t directory;
    std::int32_t entry;
};

// Runs the checks of one image in a fixed order over shared state. `check_boot` sets the layout,
// the FAT view, the chain space and the sector limit that everything after it reads;
// `check_directories` then walks the chains and records who owns which sector;
// `check_lost_sectors` looks for used sectors left without an owner, so it has to come last.
// Problems are collected in the order they are found. An object serves one run, because `run`
// moves its list out.
class Checker {
public:
    // Keeps a view and copies nothing, so the caller's bytes must outlive the checker.
    explicit Checker(std::span<const std::uint8_t> file) : file_(file) {}

    std::vector<Problem> run() {
        if (const auto partial = partial_sector_problem(file_.size())) {
            add(*partial);
        }
        // A file of 500 bytes gets both the partial sector problem and this one. Nothing can be
        // decoded without sector 0, so the check stops here.
        if (sector_count() == 0) {
            add({ProblemKind::too_small});
            // The list is a member, which a plain return would copy; the move hands it over.
            return std::move(problems_);
        }
        // The later checks index the file by the layout's sector numbers, so they may run only
        // once the layout is known to fit.
        if (!check_boot()) {
            return std::move(problems_);
        }
        check_fat();
        check_directories();
        check_lost_sectors();
        return std::move(problems_);
    }

private:
    void add(const Problem& problem) { problems_.push_back(problem); }

    // Rounds down: a partial sector at the end is not counted, and no check reads it.
    std::size_t sector_count() const { return file_.size() / kSectorSize; }
    // `n` must be below `sector_count()`, as `subspan` does not check its range.
    std::span<const std::uint8_t> sector(std::size_t n) const {
        return file_.subspan(n * kSectorSize, kSectorSize);
    }
    // A FAT copy of a layout known to fit.
    std::span<const std::uint8_t> copy_at(std::uint32_t first) const {
        return file_.subspan(std::size_t{first} * kSectorSize, layout_.fat_bytes());
    }

    // Reads the first FAT copy, which all chain and ownership checks rely on. `n` must be below
    // the layout's number of FAT words.
    std::uint16_t word(std::uint32_t n) const { return fat_word(fat_, n); }

    // False when the layout is unusable, which ends the check.
    bool check_boot() {
        const auto sector0 = sector(0);
        const Mb02BootSector boot = decode_boot_sector(sector0);
        // A failed mark does not end the check. Whether the layout fits decides that, so a disk
        // with one wrong boot byte still gets its FAT and chains examined.
        if (!is_mb02_image(file_) || !boot_constants_hold(sector0) || boot.format_one != 1) {
            add({ProblemKind::not_mb02});
        }
        layout_ = layout_from_boot(sector0);
        if (!layout_fits(layout_, sector_count())) {
            add({ProblemKind::bad_layout});
            return false;
        }
        // Some writers take the map for granted (the second copy right after the first), so an
        // image that only records another one in its words is not sound.
        if (layout_.first_fat != 2 || layout_.second_fat != layout_.fat_sectors + 2 ||
            layout_.root_sector != 2 * layout_.fat_sectors + 2) {
            add({ProblemKind::layout_not_standard});
        }
        // From here on the layout is known to fit, so both FAT copies and the root sector can be
        // read without a further range test.
        fat_ = copy_at(layout_.first_fat);
        // The chain space is given whole sectors only, so a partial sector at the end of the file
        // cannot become part of a chain.
        space_ = chain_space(file_.first(sector_count() * kSectorSize), layout_);
        limit_ = space_.limit;

        // Comes after the layout test because the upper bound on the sectors held is the number of
        // words in the FAT.
        if (const auto mismatch = geometry_problem(boot, layout_, sector_count())) {
            add(*mismatch);
        }
        if (boot.fat_length != layout_.fat_bytes()) {
            add({ProblemKind::fat_length_wrong, -1, -1, -1, -1, -1,
                 static_cast<std::int64_t>(layout_.fat_bytes()), boot.fat_length});
        }
        const std::uint8_t id_check = xor_bytes(boot.disk_id);
        if (boot.disk_id_check != id_check) {
            add({ProblemKind::disk_id_check, -1, -1, -1, -1, -1, id_check, boot.disk_id_check});
        }
        return true;
    }

    // Compares the copies and tests the checksum, then the words whose value the layout dictates,
    // then the words past the end of the image. None of this follows a chain.
    void check_fat() {
        const auto second = copy_at(layout_.second_fat);
        std::int64_t first_difference = -1;
        std::int64_t differences = 0;
        // Both views are `fat_bytes()` long, so one index serves for both.
        for (std::size_t i = 0; i < fat_.size(); ++i) {
            if (fat_[i] != second[i]) {
                if (first_difference < 0) {
                    first_difference = static_cast<std::int64_t>(i);
                }
                ++differences;
            }
        }
        // All differences make one problem: copies that differ at bytes 5 and 9 give 5 in the
        // sector field and a count of 2.
        if (differences > 0) {
            add({ProblemKind::fat_copies_differ, first_difference, -1, -1, -1, -1, -1,
                 differences});
        }
        const std::uint8_t sum = fat_checksum(fat_);
        if (fat_[1] != sum) {
            add({ProblemKind::fat_checksum, -1, -1, -1, -1, -1, sum, fat_[1]});
        }

        // Each wrong word is a problem of its own, with the sector it describes and both values.
        const auto expect_word = [&](std::uint32_t n, std::uint16_t expected) {
            if (word(n) != expected) {
                add({ProblemKind::reserved_word, n, -1, -1, -1, -1, expected, word(n)});
            }
        };
        expect_word(1, kFatReservedSector1);
        // Each copy must be recorded as a chain of its own sectors. With 3 FAT sectors from sector
        // 2 on, word 2 must continue to 3, word 3 to 4, and word 4 must mark a full last sector.
        for (const std::uint32_t start : {layout_.first_fat, layout_.second_fat}) {
            for (std::uint32_t n = 0; n + 1 < layout_.fat_sectors; ++n) {
                expect_word(start + n, static_cast<std::uint16_t>(kFatContinues | (start + n + 1)));
            }
            expect_word(start + layout_.fat_sectors - 1, kFatFullLast);
        }
        expect_word(layout_.root_sector, kFatFullLast);

        std::int64_t first_missing = -1;
        std::int64_t missing = 0;
        // Starts at the first sector the image lacks; the loop is empty when the FAT has no words
        // past the limit.
        for (std::uint32_t n = limit_; n < layout_.fat_words(); ++n) {
            if (word(n) != kFatBeyondDisk) {
                if (first_missing < 0) {
                    first_missing = n;
                }
                ++missing;
            }
        }
        // The count covers all wrong words from the first one on, and correct words may lie
        // between them, so it is not the length of a run.
        if (missing > 0) {
            add({ProblemKind::missing_sector, first_missing, -1, -1, -1, -1, kFatBeyondDisk,
                 missing});
        }
    }

    // Follows a chain from `start`, claiming its sectors for `owner`, and reports a fault of
    // the chain itself; a chain that ends in a word no chain may end in is left to the caller,
    // which knows what the end must be.
    ChainRead walk(std::uint32_t start, const Owner& owner) {
        // The chain's id is its index in `owners_`. It is taken just before the owner is added, so
        // the id that `read_chain` records for a sector leads back to this owner.
        const auto id = static_cast<std::int32_t>(owners_.size());
        owners_.push_back(owner);
        // Needs `sector_owners_` to have been created, which `check_directories` does before its
        // first walk.
        ChainRead chain = read_chain(space_, start, std::nullopt, &*sector_owners_, id);
        const auto report = [&](ProblemKind kind) {
            add({kind, chain.fault_sector, owner.directory, owner.entry});
        };
        switch (chain.fault) {
        case ChainFault::none:
        case ChainFault::count_too_big:
        case ChainFault::bad_end:
        case ChainFault::too_short:
            break;
        case ChainFault::out_of_range:
            report(ProblemKind::chain_out_of_range);
            break;
        case ChainFault::reserved:
            report(ProblemKind::chain_reserved);
            break;
        case ChainFault::free_sector:
            report(ProblemKind::chain_free_sector);
            break;
        case ChainFault::loop:
            report(ProblemKind::chain_loop);
            break;
        case ChainFault::system_word:
            // No link: the chain ends there, in a word that is no end.
            add({ProblemKind::chain_bad_end, chain.fault_sector, owner.directory, owner.entry, -1,
                 -1, -1, word(chain.fault_sector)});
            break;
        case ChainFault::cross_link: {
            // The problem is charged to the chain walked later, and the one that had the sector
            // first goes in the other fields. If directory 3 holds a sector and directory 5 then
            // runs into it, the problem names 5 with 3 as the other.
            const Owner& first = owners_[static_cast<std::size_t>(chain.other_owner)];
            add({ProblemKind::cross_link, chain.fault_sector, owner.directory, owner.entry,
                 first.directory, first.entry});
            break;
        }
        }
        return chain;
    }

    // A chain that reached a word ending it, whatever that word says.
    static bool whole(const ChainRead& chain) {
        return chain.fault == ChainFault::none || chain.fault == ChainFault::count_too_big ||
               chain.fault == ChainFault::bad_end;
    }

    // Works in two passes: the first walks the directories' own chains and checks their slots and
    // headers, the second goes through the entries and walks the files.
    void check_directories() {
        // One place for each sector below the limit, all unclaimed at the start. This has to
        // precede the first `walk`.
        sector_owners_.emplace(limit_);
        const auto root = sector(layout_.root_sector);
        // Every directory claims its sectors before any file does, so that a file whose chain
        // runs into a directory is the one found cross-linked, as a reader finds it.
        std::vector<std::pair<std::int32_t, std::vector<std::uint32_t>>> directories;
        for (std::size_t d = 0; d < kRootSlots; ++d) {
            const Mb02RootSlot slot = decode_root_slot(root, d);
            if (!slot.exists()) {
                continue;
            }
            const auto directory = static_cast<std::int32_t>(d);
            // The mask keeps the flag bits, of which just the used one may be set. A wrong flag is
            // reported, but the sector number in the word is still followed, so the directory's
            // contents are checked too.
            if ((slot.first & kFatContinues) != kFatUsed) {
                add({ProblemKind::root_slot_word, -1, directory, -1, -1, -1,
                     kFatUsed | slot.first_sector(), slot.first});
            }
            ChainRead chain = walk(slot.first_sector(), {directory, -1});
            // Stricter than for a file: a directory's last sector has to be marked full, so a
            // smaller count that could end a file is a bad end here.
            if (whole(chain) && chain.last_word != kFatFullLast) {
                add({ProblemKind::chain_bad_end, chain.sectors.back(), directory, -1, -1, -1,
                     kFatFullLast, chain.last_word});
            }
            // An empty chain has no first sector to read a header from. A chain broken by another
            // fault, such as a loop, goes on with the sectors it did reach, and their entries are
            // checked.
            if (chain.sectors.empty() || chain.fault == ChainFault::cross_link) {
                // Another chain's sectors hold no entries of this directory.
                continue;
            }
            const auto header = sector(chain.sectors.front());
            // The name check is compared only when the header is there, because other bytes at
            // that place would be no name. The directory is kept for the second pass either way.
            if (header[0] != kEntryDirectoryHeader) {
                add({ProblemKind::no_header, chain.sectors.front(), directory, 0});
            } else {
                const std::uint8_t name_check = xor_bytes(header.subspan(6, kNameSize));
                if (slot.name_check != name_check) {
                    add({ProblemKind::name_check, -1, directory, -1, -1, -1, name_check,
                         slot.name_check});
                }
            }
            // The sector list is moved out last, after the header checks have used it.
            directories.emplace_back(directory, std::move(chain.sectors));
        }
        for (const auto& [directory, sectors] : directories) {
            std::int32_t index = 0;
            for (const std::uint32_t n : sectors) {
                const auto bytes = sector(n);
                // `index` runs on across sectors, so the first entry of the second sector has
                // index `kEntriesPerSector`, not 0. `i` is the place within the sector.
                for (std::size_t i = 0; i < kEntriesPerSector; ++i, ++index) {
                    check_entry(bytes.subspan(i * kEntrySize, kEntrySize), directory, index);
                }
            }
        }
    }

    void check_entry(std::span<const std::uint8_t> bytes, std::int32_t directory,
                     std::int32_t index) {
        const EntryKind kind = entry_kind(bytes[0]);
        // A header entry is expected at index 0 alone; one found anywhere else is not passed over
        // here.
        if (kind == EntryKind::free || (kind == EntryKind::directory_header && index == 0)) {
            return;
        }
        // The flag is set for any kind without a body, but a problem is added just for the unknown
        // one.
        if (!has_body(kind)) {
            // Entries of kinds the suite never writes may own sectors in ways it does not know.
            unknown_owners_ = true;
            if (kind == EntryKind::unknown) {
                add({ProblemKind::unknown_entry, -1, directory, index, -1, -1, -1, bytes[0]});
            }
            return;
        }
        const Mb02DirEntry entry = decode_entry(bytes);
        const std::uint64_t length = entry.file_length;
        const std::uint32_t first = first_sector_of(entry);
        if (length == 0) {
            // Only a sector nothing has claimed yet is an empty file's (see empty_file_may_own).
            if (empty_file_may_own(space_, first) &&
                sector_owners_->owner(first) == SectorOwners::kNone) {
                // The id is the size of `owners_` before the owner is added. Swapping these two
                // steps would make the sector point one past its owner. The claim keeps the sector
                // from being reported lost.
                sector_owners_->claim(first, static_cast<std::int32_t>(owners_.size()));
                owners_.push_back({directory, index});
            }
            return;
        }
        const ChainRead chain = walk(first, {directory, index});
        // `walk` leaves these two ends to its caller. The length is not compared afterwards, since
        // a bad last word gives no usable byte count.
        if (chain.fault == ChainFault::count_too_big || chain.fault == ChainFault::bad_end) {
            add({ProblemKind::chain_bad_end, chain.sectors.back(), directory, index, -1, -1, -1,
                 chain.last_word});
            return;
        }
        // `walk` has already reported the fault, and an incomplete chain would only add a
        // misleading length problem.
        if (chain.fault != ChainFault::none) {
            return;
        }
        // The bytes used in the last sector, once the full sectors before it are taken off. A
        // chain of 3 sectors with 2500 bytes leaves 2500 - 2048 = 452.
        const std::uint64_t count = chain.bytes - (chain.sectors.size() - 1) * kSectorSize;
        // Rounds up. A length of 2500 needs 3 sectors with 452 bytes in the last; 2048 needs 2
        // with 1024 in the last, not 0. Length 0 has returned above, so `sectors` is at least 1
        // and the subtraction below cannot wrap.
        const std::uint64_t sectors = (length + kSectorSize - 1) / kSectorSize;
        const std::uint64_t last_count = length - (sectors - 1) * kSectorSize;
        // The last counts are compared only when the numbers of sectors agree. The problem's
        // values are then numbers of sectors in this case and whole FAT words in the other: a last
        // count of 452 is expected as 0x81C4.
        if (chain.sectors.size() != sectors) {
            add({ProblemKind::length_mismatch, first, directory, index, -1, -1,
                 static_cast<std::int64_t>(sectors),
                 static_cast<std::int64_t>(chain.sectors.size())});
        } else if (count != last_count) {
            add({ProblemKind::length_mismatch, chain.sectors.back(), directory, index, -1, -1,
                 static_cast<std::int64_t>(kFatUsed | last_count), chain.last_word});
        }
    }

    // Depends on all directory and file chains having claimed their sectors already. One entry
    // whose ownership is not understood, in any directory, suppresses the whole report.
    void check_lost_sectors() {
        if (unknown_owners_) {
            return;
        }
        std::int64_t run_start = -1;
        // `end` is the first sector after the run. A run begun at 40 and closed at 45 is reported
        // with a count of 5, for sectors 40 to 44. With no run open the call does nothing.
        const auto close_run = [&](std::uint32_t end) {
            if (run_start >= 0) {
                add({ProblemKind::lost_sector, run_start, -1, -1, -1, -1, -1,
                     static_cast<std::int64_t>(end) - run_start});
                run_start = -1;
            }
        };
        for (std::uint32_t n = 0; n < limit_; ++n) {
            const std::uint16_t w = word(n);
            // 0xFFFF marks a sector the disk does not have; it is nobody's.
            const bool lost = !is_reserved(layout_, n) && !fat_is_free(w) && w != kFatBeyondDisk &&
                              sector_owners_->owner(n) == SectorOwners::kNone;
            if (lost && run_start < 0) {
                run_start = n;
            } else if (!lost) {
                close_run(n);
            }
        }
        // A run that reaches the last sector meets no other sector to close it.
        close_run(limit_);
    }

    // The caller's bytes, not owned.
    std::span<const std::uint8_t> file_;
    std::vector<Problem> problems_;
    // Can be relied on once `check_boot` has returned true, as can `fat_`, `space_` and `limit_`.
    Layout layout_;
    // The first FAT copy, a view into `file_`.
    std::span<const std::uint8_t> fat_;
    ChainSpace space_;
    std::uint32_t limit_ = 0;                   // sector_limit of the image
    std::vector<Owner> owners_;                 // who each chain walked belongs to
    std::optional<SectorOwners> sector_owners_; // per sector: its chain, an index into owners_
    bool unknown_owners_ = false;
};

// The prefix of a message, with its colon and space; empty for a problem tied to no directory, so
// callers can put it in front unconditionally.
std::string where(const Problem& p) {
    if (p.directory < 0) {
        return "";
    }
    if (p.entry < 0) {
        return strprintf("directory %d: ", p.directory);
    }
    return strprintf("directory %d, entry %d: ", p.directory, p.entry);
}

// The same naming without the colon, for the end of a sentence.
std::string owner_text(std::int32_t directory, std::int32_t entry) {
    if (entry < 0) {
        return strprintf("directory %d", directory);
    }
    return strprintf("directory %d, entry %d", directory, entry);
}

// `%lld` and `%llX` take a long long, while `std::int64_t` is plain long on some platforms.
long long ll(std::int64_t v) {
    return static_cast<long long>(v);
}

} // namespace

std::vector<Problem> find_problems(std::span<const std::uint8_t> file) {
    return Checker(file).run();
}

std::vector<Problem> find_problems(const Mb02Image& image) {
    return Checker(image.bytes).run();
}

// Decides in three steps: kinds that never stop a writer, kinds that stop one whatever its scope,
// and the rest, which count only where the scope reaches.
bool refused_for_writing(const Problem& p, const WriteScope& scope) {
    switch (p.kind) {
    case ProblemKind::layout_not_standard:
    case ProblemKind::unknown_entry:
        return false;
    case ProblemKind::too_small:
    case ProblemKind::not_mb02:
    case ProblemKind::bad_layout:
    case ProblemKind::fat_copies_differ:
    case ProblemKind::fat_checksum:
    case ProblemKind::chain_free_sector:
        return true;
    default:
        break;
    }
    if (scope.anywhere) {
        return true;
    }
    // A writer that adds no entries touches no directory, so the remaining kinds do not concern
    // it.
    if (!scope.directory) {
        return false;
    }
    const auto d = static_cast<std::int32_t>(*scope.directory);
    // Its header is entry 0 of its first sector.
    const bool in_directory = p.directory == d && (p.entry < 0 || p.kind == ProblemKind::no_header);
    // The directory's chain is the other party here: something walked later ran into its sectors.
    const bool into_directory =
        p.kind == ProblemKind::cross_link && p.other_directory == d && p.other_entry < 0;
    return in_directory || into_directory;
}

namespace {

// Whether the sectors from `held` bytes on, up to the end of `image` or of the disk its geometry
// counts, whichever is further, hold nothing: the layout lies in the whole sectors held and the
// FAT calls each of the others free or marks it as no sector a file may have.
bool cut_takes_only_free_sectors(std::span<const std::uint8_t> image, std::size_t held) {
    // Rounds down, so a sector held in part counts as cut. With 10700 bytes held, `whole` is 10
    // and sector 10 must be free as well.
    const std::size_t whole = held / kSectorSize;
    if (whole == 0) {
        return false;
    }
    const Layout layout = layout_from_boot(image.first(kSectorSize));
    // Tested against the sectors held, not the image's full length, so the FAT read below comes
    // from bytes the file really had.
    if (!layout_fits(layout, whole)) {
        return false;
    }
    const auto fat = image.subspan(std::size_t{layout.first_fat} * kSectorSize, layout.fat_bytes());
    // Bounded by the FAT's length, since a sector past it has no word to read. An image without a
    // usable geometry counts just for its own length.
    const std::size_t end = std::min<std::size_t>(
        std::max<std::size_t>(image.size() / kSectorSize, geometry_sectors_of(image).value_or(0)),
        layout.fat_words());
    for (std::size_t n = whole; n < end; ++n) {
        const std::uint16_t w = fat_word(fat, static_cast<std::uint32_t>(n));
        // Words from `kFatMarkWords` up are marks rather than use by a file, so they pass along
        // with the free ones.
        if (!fat_is_free(w) && w < kFatMarkWords) {
            return false;
        }
    }
    return true;
}

} // namespace

// Handles three cases in turn: a file longer than the image, a file whose cut lost something, and
// otherwise the image as it stands. The first two return findings without regard to the scope.
std::vector<Problem> damage_for_writing(std::span<const std::uint8_t> image, std::uint64_t held,
                                        const WriteScope& scope) {
    std::vector<Problem> found;
    // The size test makes sure there is a boot sector to decode the geometry and layout from.
    if (held > image.size() && image.size() >= kSectorSize) {
        // The bytes past the image would be dropped: a file whose length the checker faults
        // would come out sound.
        const auto sector0 = image.first(kSectorSize);
        const auto partial = partial_sector_problem(held);
        const auto mismatch = geometry_problem(decode_boot_sector(sector0),
                                               layout_from_boot(sector0), held / kSectorSize);
        for (const auto& problem : {partial, mismatch}) {
            if (problem) {
                found.push_back(*problem);
            }
        }
        // When the longer length is faultless the function goes on and judges the image itself.
        if (!found.empty()) {
            return found;
        }
    }
    // The minimum is taken in 64 bits before narrowing, so the result fits: it is at most the
    // image's size.
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(held, image.size()));
    // A writer that keeps an image's length works on it cut; its geometry says what it lacks.
    const std::size_t disk =
        std::max(image.size(), std::size_t{geometry_sectors_of(image).value_or(0)} * kSectorSize);
    if (kept < disk && !cut_takes_only_free_sectors(image, kept)) {
        // Checks just the bytes the file had, without the zeros added after them. The scope covers
        // everything, so any damage counts except the two kinds that are never refused.
        for (const Problem& p : find_problems(image.first(kept))) {
            if (refused_for_writing(p, {std::nullopt, true})) {
                found.push_back(p);
            }
        }
        return found;
    }
    // Nothing of value was cut, so the completed image is checked, and only what the caller's
    // scope touches is kept.
    for (const Problem& p : find_problems(image)) {
        if (refused_for_writing(p, scope)) {
            found.push_back(p);
        }
    }
    return found;
}

// Each case reads `expected`, `found` and `sector` in the sense the checker gave them for that
// kind, so a change to what is stored there needs its message changed too.
std::string describe(const Problem& p) {
    // A sector number for the kinds that have one, but a byte offset in the FAT when the copies
    // differ.
    const long long s = ll(p.sector);
    switch (p.kind) {
    case ProblemKind::partial_sector:
        return strprintf("the image is %lld bytes long, not a whole number of 1024-byte sectors",
                         ll(p.found));
    case ProblemKind::too_small:
        return "the image is too short to hold a boot sector";
    case ProblemKind::not_mb02:
        return "the boot sector does not mark an MB-02+ disk";
    case ProblemKind::bad_layout:
        return "the boot sector places the FAT copies or the root sector outside the image, on "
               "sector 0 or 1, or on top of each other";
    case ProblemKind::layout_not_standard:
        return "the FAT copies and the root sector do not lie at sectors 2, F + 2 and 2F + 2";
    case ProblemKind::geometry_mismatch:
        return strprintf("the geometry counts %lld sectors but the image holds %lld",
                         ll(p.expected), ll(p.found));
    case ProblemKind::fat_length_wrong:
        return strprintf("the FAT length word is %lld, not %lld", ll(p.found), ll(p.expected));
    case ProblemKind::disk_id_check:
        return strprintf("the disk ID check byte is 0x%02llX, not 0x%02llX", ll(p.found),
                         ll(p.expected));
    case ProblemKind::fat_copies_differ:
        return strprintf("the two FAT copies differ in %lld bytes, the first at FAT byte %lld",
                         ll(p.found), s);
    case ProblemKind::fat_checksum:
        return strprintf("the FAT checksum is 0x%02llX, not 0x%02llX", ll(p.found), ll(p.expected));
    case ProblemKind::reserved_word:
        return strprintf("the FAT word of reserved sector %lld is 0x%04llX, not 0x%04llX", s,
                         ll(p.found), ll(p.expected));
    case ProblemKind::missing_sector:
        return strprintf("%lld FAT words from sector %lld on describe sectors the image does "
                         "not have but are not 0xFFFF",
                         ll(p.found), s);
    case ProblemKind::lost_sector:
        // The count becomes the last sector of the run: 5 sectors from 40 on read as 40 to 44.
        return strprintf("sectors %lld to %lld are marked used but belong to no chain", s,
                         s + ll(p.found) - 1);
    case ProblemKind::root_slot_word:
        // The temporary string from `where` lives until the whole call is done, so passing its
        // `c_str()` here and in the cases below is valid.
        return strprintf("%sthe root slot word is 0x%04llX, not 0x%04llX", where(p).c_str(),
                         ll(p.found), ll(p.expected));
    case ProblemKind::name_check:
        return strprintf("%sthe root slot's name check byte is 0x%02llX, not 0x%02llX",
                         where(p).c_str(), ll(p.found), ll(p.expected));
    case ProblemKind::no_header:
        return strprintf("%sthe first entry (sector %lld) is not a directory header",
                         where(p).c_str(), s);
    case ProblemKind::chain_out_of_range:
        return strprintf("%sthe chain names sector %lld, which the image or its FAT lacks",
                         where(p).c_str(), s);
    case ProblemKind::chain_reserved:
        return strprintf("%sthe chain names reserved sector %lld", where(p).c_str(), s);
    case ProblemKind::chain_loop:
        return strprintf("%sthe chain comes back to sector %lld", where(p).c_str(), s);
    case ProblemKind::chain_free_sector:
        return strprintf("%sthe chain runs into sector %lld, which is marked free",
                         where(p).c_str(), s);
    case ProblemKind::chain_bad_end:
        return strprintf("%sthe chain ends in sector %lld with the word 0x%04llX", where(p).c_str(),
                         s, ll(p.found));
    case ProblemKind::cross_link:
        return strprintf("%ssector %lld also belongs to %s", where(p).c_str(), s,
                         owner_text(p.other_directory, p.other_entry).c_str());
    case ProblemKind::unknown_entry:
        return strprintf("%sthe entry's kind 0x%02llX is none the suite can interpret; it is kept, "
                         "and sectors that only it may own are not reported lost",
                         where(p).c_str(), ll(p.found));
    case ProblemKind::length_mismatch:
        // Both values print in decimal whether they are numbers of sectors or FAT words, so an
        // expected word of 0x81C4 shows as 33220.
        return strprintf("%sthe file length disagrees with its chain (expected %lld, found "
                         "%lld, sector %lld)",
                         where(p).c_str(), ll(p.expected), ll(p.found), s);
    }
    // Reached only by a value that matches no case. Without a default in the switch, compilers can
    // warn when a new kind has no message.
    return "unknown problem";
}

} // namespace reel::mb02
