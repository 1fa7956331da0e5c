// The D80 image checker, on the shared geometry and chain rules.

#include "d80/check.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace reel::d80 {

namespace {

constexpr std::int32_t kNoOwner = -1;

// What the checker finds wrong with the length of a D80 image file of `size` bytes that begins
// with `file`.
std::optional<Problem> length_problem(std::span<const std::uint8_t> file, std::uint64_t size) {
    const Geometry geometry = geometry_of(file);
    if (size == geometry.image_size()) {
        return std::nullopt;
    }
    return Problem{Fault::image_length,
                   -1,
                   -1,
                   -1,
                   static_cast<std::int64_t>(geometry.image_size()),
                   static_cast<std::int64_t>(size)};
}

class Checker {
public:
    explicit Checker(std::span<const std::uint8_t> file) : file_(file) {}

    std::vector<Problem> run() {
        if (!recognise(file_)) {
            add({Fault::not_d80});
            return std::move(problems_);
        }
        const Geometry geometry = geometry_of(file_);
        if (const auto length = length_problem(file_, file_.size())) {
            add(*length);
        }
        if (file_.size() < kSystemAreaSize) {
            return std::move(problems_); // no whole table and directory to look at
        }
        // Values past the disk's last sector must read unavailable; they are reported as such,
        // not as lost too.
        const std::uint32_t disk_sectors = std::min(geometry.sectors(), kTableValues);
        check_table(disk_sectors);
        check_directory();
        check_lost_sectors(disk_sectors);
        return std::move(problems_);
    }

private:
    void add(const Problem& problem) { problems_.push_back(problem); }
    // Table value n; the table lies in sectors 1-5, which the file is known to hold.
    std::uint16_t value(std::uint32_t n) const { return table_value(file_, n); }

    // Reports each run of consecutive values from `from` to `to` for which `bad` holds.
    template <typename Bad>
    void report_runs(Fault kind, std::uint32_t from, std::uint32_t to, Bad bad) {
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
        report_runs(Fault::unavailable_value, 0, kFirstDataSector, unavailable);
        report_runs(Fault::unavailable_value, std::max(disk_sectors, kFirstDataSector),
                    kTableValues, unavailable);
        for (std::uint32_t sector = 1; sector <= 5; ++sector) {
            const std::uint8_t last = file_[sector * kSectorSize + 511];
            if ((last & 0x0F) != 0x0D) {
                add({Fault::spare_nibble, sector, -1, -1, 0x0D, last & 0x0F});
            }
        }
    }

    void check_directory() {
        owner_.assign(kTableValues, kNoOwner);
        const auto offsets = directory_slot_offsets();
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            if (!slot_is_free(file_[offsets[i]])) {
                check_chain(entry_at(file_, offsets[i]), static_cast<std::int32_t>(i));
            }
        }
    }

    void claim_quietly(std::uint32_t sector, std::int32_t slot) {
        if (owner_[sector] == kNoOwner) {
            owner_[sector] = slot;
        }
    }

    void check_chain(const D80DirEntry& entry, std::int32_t slot) {
        bool crossed = false;
        const ChainEnd end =
            walk_chain(file_, entry.first_sector, [&](std::uint32_t sector, std::size_t) {
                if (owner_[sector] == kNoOwner) {
                    owner_[sector] = slot;
                } else if (!crossed) {
                    // Chains that merge share every sector after the first; one report is
                    // enough.
                    crossed = true;
                    add({Fault::cross_link, sector, slot, owner_[sector]});
                }
                return true;
            });
        if (end.fault) {
            const bool valued = *end.fault == Fault::chain_bad_value;
            if (valued || *end.fault == Fault::chain_free_sector) {
                // The chain names that sector, whatever its value says: it is not lost too.
                claim_quietly(end.sector, slot);
            }
            add({*end.fault, end.sector, slot, -1, -1, valued ? end.value : -1});
            return;
        }
        // An empty file is one sector marked as such; any other file fills its sectors up to
        // the last, whose value counts the bytes it holds.
        const std::int64_t expected_sectors = entry.length == 0 ? 1 : (entry.length + 511) / 512;
        const std::uint16_t expected_end =
            entry.length == 0 ? kFatEmptyFile : kFatLast + entry.length % 512;
        if (end.sectors != expected_sectors) {
            add({Fault::length_mismatch, entry.first_sector, slot, -1, expected_sectors,
                 end.sectors});
        } else if (end.value != expected_end) {
            add({Fault::length_mismatch, end.sector, slot, -1, expected_end, end.value});
        }
    }

    void check_lost_sectors(std::uint32_t end) {
        report_runs(Fault::lost_sector, kFirstDataSector, std::max(end, kFirstDataSector),
                    [&](std::uint32_t n) {
                        const std::uint16_t v = value(n);
                        // 0xDDD and 0xDFF mark sectors taken out of use, not files.
                        return v != kFatFree && v != kFatUnavailable && v != kFatBad &&
                               owner_[n] == kNoOwner;
                    });
    }

    std::span<const std::uint8_t> file_;
    std::vector<Problem> problems_;
    std::vector<std::int32_t> owner_; // per sector: the slot whose chain holds it
};

long long ll(std::int64_t v) {
    return static_cast<long long>(v);
}

} // namespace

std::vector<Problem> find_problems(std::span<const std::uint8_t> file) {
    return Checker(file).run();
}

bool refused_for_writing(const Problem& problem, bool anywhere) {
    switch (problem.kind) {
    case Fault::not_d80:
    case Fault::image_length:
    case Fault::chain_free_sector:
        return true;
    default:
        return anywhere;
    }
}

namespace {

// Whether the sectors from `held` bytes on, up to the end of `image` or of its disk, whichever is
// further, hold nothing: the system area is held whole and the table calls each of the others
// free, unavailable or bad.
bool cut_takes_only_free_sectors(std::span<const std::uint8_t> image, std::size_t held) {
    if (held < kSystemAreaSize) {
        return false;
    }
    const std::size_t end = std::min<std::size_t>(
        std::max(image.size() / kSectorSize, std::size_t{geometry_of(image).sectors()}),
        kTableValues);
    for (std::size_t n = held / kSectorSize; n < end; ++n) {
        const std::uint16_t v = table_value(image, static_cast<std::uint32_t>(n));
        if (v != kFatFree && v != kFatUnavailable && v != kFatBad) {
            return false;
        }
    }
    return true;
}

} // namespace

std::vector<Problem> damage_for_writing(std::span<const std::uint8_t> image, std::uint64_t held,
                                        bool anywhere) {
    if (held > image.size()) {
        // The bytes past the image would be dropped, and the length the checker faults with
        // them.
        if (const auto length = length_problem(image, held)) {
            return {*length};
        }
    }
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(held, image.size()));
    const bool cut_away = kept < std::max(image.size(), whole_image_size(image)) &&
                          !cut_takes_only_free_sectors(image, kept);
    std::vector<Problem> found;
    for (const Problem& p : find_problems(cut_away ? image.first(kept) : image)) {
        if (refused_for_writing(p, anywhere || cut_away)) {
            found.push_back(p);
        }
    }
    return found;
}

std::string describe(const Problem& p) {
    const long long s = ll(p.sector);
    const std::string slot = p.slot >= 0 ? strprintf("slot %d: ", p.slot) : "";
    switch (p.kind) {
    case Fault::not_d80:
        return "not a D80 image (no SDOS system sector)";
    case Fault::image_length:
        return strprintf("the geometry gives %lld bytes but the image holds %lld", ll(p.expected),
                         ll(p.found));
    case Fault::unavailable_value:
        return strprintf("table values %lld to %lld should mark unavailable sectors (0xDDD)", s,
                         s + ll(p.found) - 1);
    case Fault::spare_nibble:
        return strprintf("the spare half byte at the end of table sector %lld is 0x%llX, not 0xD",
                         s, ll(p.found));
    case Fault::lost_sector:
        return strprintf("sectors %lld to %lld are marked used but belong to no file", s,
                         s + ll(p.found) - 1);
    case Fault::chain_out_of_range:
        return strprintf("%sthe chain names sector %lld, outside the data area", slot.c_str(), s);
    case Fault::chain_loop:
        return strprintf("%sthe chain comes back to sector %lld", slot.c_str(), s);
    case Fault::chain_bad_value:
        return strprintf("%sthe chain runs into sector %lld with the value 0x%03llX", slot.c_str(),
                         s, ll(p.found));
    case Fault::chain_free_sector:
        return strprintf("%sthe chain runs into sector %lld, which the table marks free",
                         slot.c_str(), s);
    case Fault::cross_link:
        return strprintf("%ssector %lld also belongs to slot %d", slot.c_str(), s, p.other_slot);
    case Fault::length_mismatch:
        return strprintf("%sthe file length disagrees with its chain (expected %lld, found %lld, "
                         "sector %lld)",
                         slot.c_str(), ll(p.expected), ll(p.found), s);
    }
    return "unknown problem";
}

} // namespace reel::d80
