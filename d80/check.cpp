#include "d80/check.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace reel::d80 {

namespace {

constexpr std::size_t kSignatureOffset = kInfoOffset + 76;
constexpr std::size_t kTracksOffset = kInfoOffset + 50;
constexpr std::size_t kSectorsPerTrackOffset = kInfoOffset + 51;
constexpr std::size_t kDirectoryEnd = 14 * kSectorSize; // system sector, table, directory
constexpr std::int32_t kNoOwner = -1;

class Checker {
public:
    explicit Checker(std::span<const std::uint8_t> file) : file_(file) {}

    std::vector<Problem> run() {
        if (file_.size() < kSignatureOffset + 4 ||
            !std::equal(file_.begin() + kSignatureOffset, file_.begin() + kSignatureOffset + 4,
                        "SDOS")) {
            add({ProblemKind::not_d80});
            return std::move(problems_);
        }
        const std::uint64_t geometry =
            std::uint64_t{file_[kTracksOffset]} * file_[kSectorsPerTrackOffset] * 2;
        if (file_.size() != geometry * kSectorSize) {
            add({ProblemKind::image_length, -1, -1, -1,
                 static_cast<std::int64_t>(geometry * kSectorSize),
                 static_cast<std::int64_t>(file_.size())});
        }
        if (file_.size() < kDirectoryEnd) {
            return std::move(problems_); // no whole table and directory to look at
        }
        limit_ = static_cast<std::uint32_t>(
            std::min<std::uint64_t>({geometry, file_.size() / kSectorSize, kTableValues}));
        check_table(static_cast<std::uint32_t>(std::min<std::uint64_t>(geometry, kTableValues)));
        check_directory();
        check_lost_sectors();
        return std::move(problems_);
    }

private:
    void add(const Problem& problem) { problems_.push_back(problem); }
    // Table value n; the table lies in sectors 1-5, which the file is known to hold.
    std::uint16_t value(std::uint32_t n) const { return table_value(file_, n); }

    // Reports each run of consecutive values from `from` to `to` for which `bad` holds.
    template <typename Bad>
    void report_runs(ProblemKind kind, std::uint32_t from, std::uint32_t to, Bad bad) {
        std::int64_t start = -1;
        for (std::uint32_t n = from; n <= to; ++n) {
            const bool is_bad = n < to && bad(n);
            if (is_bad && start < 0) {
                start = n;
            } else if (!is_bad && start >= 0) {
                add({kind, start, -1, -1, -1, static_cast<std::int64_t>(n) - start});
                start = -1;
            }
        }
    }

    void check_table(std::uint32_t disk_sectors) {
        const auto unavailable = [&](std::uint32_t n) { return value(n) != kFatUnavailable; };
        report_runs(ProblemKind::unavailable_value, 0, kFirstDataSector, unavailable);
        report_runs(ProblemKind::unavailable_value, std::max(disk_sectors, kFirstDataSector),
                    kTableValues, unavailable);
        for (std::uint32_t sector = 1; sector <= 5; ++sector) {
            const std::uint8_t last = file_[sector * kSectorSize + 511];
            if ((last & 0x0F) != 0x0D) {
                add({ProblemKind::spare_nibble, sector, -1, -1, 0x0D, last & 0x0F});
            }
        }
    }

    void check_directory() {
        owner_.assign(limit_, kNoOwner);
        visit_.assign(limit_, -1);
        const auto offsets = directory_slot_offsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::uint8_t first = file_[offsets[i]];
            if (slot_is_free(first)) {
                continue;
            }
            const D80DirEntry entry = entry_from_bytes(
                std::span<const std::uint8_t, kEntrySize>(file_.data() + offsets[i], kEntrySize));
            check_chain(entry, static_cast<std::int32_t>(i));
        }
    }

    // Takes `sector` for `slot`; false (after reporting) when it lies outside the data area or
    // the chain passed it already.
    bool claim(std::uint32_t sector, std::int32_t slot, bool& crossed) {
        if (sector < kFirstDataSector || sector >= limit_) {
            add({ProblemKind::chain_out_of_range, sector, slot});
            return false;
        }
        if (visit_[sector] == slot) {
            add({ProblemKind::chain_loop, sector, slot});
            return false;
        }
        visit_[sector] = slot;
        if (owner_[sector] == kNoOwner) {
            owner_[sector] = slot;
        } else if (!crossed) {
            // Chains that merge share every sector after the first; one report is enough.
            crossed = true;
            add({ProblemKind::cross_link, sector, slot, owner_[sector]});
        }
        return true;
    }

    void check_chain(const D80DirEntry& entry, std::int32_t slot) {
        bool crossed = false;
        std::uint32_t s = entry.first_sector;
        if (entry.length == 0) {
            if (claim(s, slot, crossed) && value(s) != kFatEmptyFile) {
                add({ProblemKind::length_mismatch, s, slot, -1, kFatEmptyFile, value(s)});
            }
            return;
        }
        std::int64_t sectors = 0;
        for (;;) {
            if (!claim(s, slot, crossed)) {
                return;
            }
            ++sectors;
            const std::uint16_t v = value(s);
            if (v >= kFatLast) {
                const std::int64_t expected_sectors = (entry.length + 511) / 512;
                const std::uint16_t expected_end = kFatLast + entry.length % 512;
                if (sectors != expected_sectors) {
                    add({ProblemKind::length_mismatch, entry.first_sector, slot, -1,
                         expected_sectors, sectors});
                } else if (v != expected_end) {
                    add({ProblemKind::length_mismatch, s, slot, -1, expected_end, v});
                }
                return;
            }
            if (v == kFatFree || v >= kFatEmptyFile) {
                add({ProblemKind::chain_bad_value, s, slot, -1, -1, v});
                return;
            }
            s = v;
        }
    }

    void check_lost_sectors() {
        report_runs(ProblemKind::lost_sector, kFirstDataSector, std::max(limit_, kFirstDataSector),
                    [&](std::uint32_t n) {
                        const std::uint16_t v = value(n);
                        // 0xDDD and 0xDFF mark sectors taken out of use, not files.
                        return v != kFatFree && v != kFatUnavailable && v != kFatBad &&
                               owner_[n] == kNoOwner;
                    });
    }

    std::span<const std::uint8_t> file_;
    std::uint32_t limit_ = 0; // data sectors lie from 14 up to here
    std::vector<Problem> problems_;
    std::vector<std::int32_t> owner_; // per sector: the slot whose chain holds it
    std::vector<std::int32_t> visit_; // per sector: the slot whose chain passed it last
};

long long ll(std::int64_t v) {
    return static_cast<long long>(v);
}

} // namespace

std::vector<Problem> find_problems(std::span<const std::uint8_t> file) {
    return Checker(file).run();
}

std::string describe(const Problem& p) {
    const long long s = ll(p.sector);
    const std::string slot = p.slot >= 0 ? strprintf("slot %d: ", p.slot) : "";
    switch (p.kind) {
    case ProblemKind::not_d80:
        return "not a D80 image (no SDOS system sector)";
    case ProblemKind::image_length:
        return strprintf("the geometry gives %lld bytes but the image holds %lld", ll(p.expected),
                         ll(p.found));
    case ProblemKind::unavailable_value:
        return strprintf("table values %lld to %lld should mark unavailable sectors (0xDDD)", s,
                         s + ll(p.found) - 1);
    case ProblemKind::spare_nibble:
        return strprintf("the spare half byte at the end of table sector %lld is 0x%llX, not 0xD",
                         s, ll(p.found));
    case ProblemKind::lost_sector:
        return strprintf("sectors %lld to %lld are marked used but belong to no file", s,
                         s + ll(p.found) - 1);
    case ProblemKind::chain_out_of_range:
        return strprintf("%sthe chain names sector %lld, outside the data area", slot.c_str(), s);
    case ProblemKind::chain_loop:
        return strprintf("%sthe chain comes back to sector %lld", slot.c_str(), s);
    case ProblemKind::chain_bad_value:
        return strprintf("%sthe chain runs into sector %lld with the value 0x%03llX", slot.c_str(),
                         s, ll(p.found));
    case ProblemKind::cross_link:
        return strprintf("%ssector %lld also belongs to slot %d", slot.c_str(), s, p.other_slot);
    case ProblemKind::length_mismatch:
        return strprintf("%sthe file length disagrees with its chain (expected %lld, found %lld, "
                         "sector %lld)",
                         slot.c_str(), ll(p.expected), ll(p.found), s);
    }
    return "unknown problem";
}

} // namespace reel::d80
