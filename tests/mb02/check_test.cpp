// The MB-02 checker: sound images pass, and each fault is found alone.
#include "mb02/check.hpp"
#include "mb02/rules.hpp"

#include "common/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

namespace reel::mb02 {
namespace {

// Builds small, sound images by hand the way the writers lay them out, so that each test can
// break exactly one thing.
class Builder {
public:
    explicit Builder(std::uint32_t sectors, std::uint16_t tracks = 0, std::uint32_t stored = 0)
        : layout_(layout_for(sectors)) {
        image.bytes.assign(std::size_t{stored ? stored : sectors} * kSectorSize, 0);
        auto boot_sector = image.sector(0);
        boot_sector[0] = 0x18;
        boot_sector[1] = 0x7E;
        boot_sector[2] = 0x80;
        boot_sector[3] = 2;
        Mb02BootSector boot;
        set_boot_geometry(boot, tracks ? tracks : static_cast<std::uint16_t>(sectors),
                          tracks ? static_cast<std::uint16_t>(sectors / tracks) : 1, 1, layout_);
        std::array<std::uint8_t, kDiskIdSize> id{};
        for (std::size_t i = 0; i < id.size(); ++i) {
            id[i] = static_cast<std::uint8_t>(i * 37 + 5);
        }
        set_disk_id(boot, id);
        encode_boot_sector(boot, boot_sector);
        format_fat(fat(), stored ? stored : sectors, layout_);
        seal();
    }

    std::span<std::uint8_t> fat() { return fat_copy(image, layout_.first_fat, layout_); }
    std::span<std::uint8_t> fat2() { return fat_copy(image, layout_.second_fat, layout_); }
    void set(std::uint32_t n, std::uint16_t word) { set_fat_word(fat(), n, word); }
    std::uint16_t get(std::uint32_t n) { return fat_word(fat(), n); }
    std::span<std::uint8_t> root() { return image.sector(layout_.root_sector); }
    const Layout& layout() const { return layout_; }

    // Checksum and second copy, as every writer leaves them.
    void seal() {
        auto first = fat();
        first[1] = fat_checksum(first);
        std::copy(first.begin(), first.end(), fat2().begin());
    }

    // A directory of the given sectors (chained in order), named `name`.
    void directory(std::size_t d, std::vector<std::uint32_t> sectors, const char* name = "dir") {
        std::array<std::uint8_t, kNameSize> bytes{};
        std::memcpy(bytes.data(), name, std::strlen(name));
        encode_root_slot(make_root_slot(sectors.front(), bytes), root(), d);
        chain(sectors, kFatFullLast);
        auto header = image.sector(sectors.front());
        header[0] = kEntryDirectoryHeader;
        std::copy(bytes.begin(), bytes.end(), header.begin() + 6);
    }

    // A file entry at `index` of the directory whose sectors are `dir`, holding `length` bytes
    // in `sectors`.
    void file(const std::vector<std::uint32_t>& dir, std::size_t index, std::uint32_t length,
              std::vector<std::uint32_t> sectors, std::uint8_t kind = kEntryTapeFile) {
        Mb02DirEntry entry;
        entry.kind = kind;
        entry.type = 3;
        entry.data_length = static_cast<std::uint16_t>(length);
        entry.address = 0x8000;
        entry.file_length = length;
        entry.flag = 0xFF;
        entry.first_sector = static_cast<std::uint16_t>(sectors.empty() ? 200 : sectors.front());
        const auto bytes = encode_entry(entry);
        auto sector = image.sector(dir[index / kEntriesPerSector]);
        std::copy(bytes.begin(), bytes.end(),
                  sector.begin() + (index % kEntriesPerSector) * kEntrySize);
        if (!sectors.empty()) {
            const std::uint32_t last = length == 0 ? 0 : length - (sectors.size() - 1) * 1024;
            chain(sectors, static_cast<std::uint16_t>(kFatUsed | last));
        }
    }

    void chain(const std::vector<std::uint32_t>& sectors, std::uint16_t last) {
        for (std::size_t i = 0; i + 1 < sectors.size(); ++i) {
            set(sectors[i], static_cast<std::uint16_t>(kFatContinues | sectors[i + 1]));
        }
        set(sectors.back(), last);
    }

    Mb02Image image;

private:
    Layout layout_;
};

std::multiset<ProblemKind> kinds(const std::vector<Problem>& problems) {
    std::multiset<ProblemKind> result;
    for (const auto& p : problems) {
        result.insert(p.kind);
    }
    return result;
}

std::string listing(const std::vector<Problem>& problems) {
    std::string text;
    for (const auto& p : problems) {
        text += describe(p) + "\n";
    }
    return text;
}

// A 440-sector disk (F = 1: FAT 2, copy 3, root 4) with directory 0 over two sectors, a
// directory 7, a 2500-byte file, a 1024-byte file, an empty file stored with a sector and one
// stored without, and a headerless file.
Builder populated() {
    Builder b(440);
    const std::vector<std::uint32_t> dir0{5, 9};
    b.directory(0, dir0, "games");
    b.directory(7, {6}, "");
    b.file(dir0, 1, 2500, {20, 30, 21});
    b.file(dir0, 2, 1024, {22});
    b.file(dir0, 3, 0, {23});
    b.file(dir0, 4, 0, {}); // names sector 200, which is free
    b.file(dir0, 40, 3, {24}, kEntryHeaderless);
    b.seal();
    return b;
}

TEST(Mb02Check, SoundImagesHaveNoProblems) {
    EXPECT_EQ(listing(find_problems(Builder(1804, 82).image)), "");
    EXPECT_EQ(listing(find_problems(Builder(5).image)), "");
    EXPECT_EQ(listing(find_problems(Builder(16384).image)), "");
    EXPECT_EQ(listing(find_problems(populated().image)), "");
    // The large converter's images hold 2048 sectors for a geometry of 2032.
    EXPECT_EQ(listing(find_problems(Builder(2032, 127, 2048).image)), "");

    // An empty file stored without a sector names a sector that a later file may take.
    Builder b = populated();
    b.file({5, 9}, 5, 10, {200});
    b.seal();
    EXPECT_EQ(listing(find_problems(b.image)), "");
}

struct Fault {
    const char* name;
    std::function<void(Builder&)> apply;
    std::multiset<ProblemKind> expected;
};

using K = ProblemKind;

// Test names show the case, not the bytes of the parameter.
void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class Mb02CheckFault : public ::testing::TestWithParam<Fault> {};

TEST_P(Mb02CheckFault, IsFoundAndNothingElse) {
    Builder b = populated();
    GetParam().apply(b);
    const auto problems = find_problems(b.image);
    EXPECT_EQ(kinds(problems), GetParam().expected) << listing(problems);
    for (const auto& p : problems) {
        EXPECT_FALSE(describe(p).empty());
    }
}

// Changes FAT words and seals the FAT again, so that only the chain structure is wrong.
std::function<void(Builder&)> words(std::vector<std::pair<std::uint32_t, std::uint16_t>> w) {
    return [w](Builder& b) {
        for (const auto& [n, word] : w) {
            b.set(n, word);
        }
        b.seal();
    };
}

std::function<void(Builder&)> entry_word(std::uint32_t sector, std::size_t index,
                                         std::size_t offset, std::uint16_t value) {
    return [=](Builder& b) {
        write_le16(b.image.sector(sector).data() + index * kEntrySize + offset, value);
    };
}

const Fault faults[] = {
    {"partial_sector",
     [](Builder& b) { b.image.bytes.resize(b.image.bytes.size() + 100); },
     {K::partial_sector}},
    {"not_mb02", [](Builder& b) { b.image.bytes[3] = 1; }, {K::not_mb02}},
    {"byte_37", [](Builder& b) { b.image.bytes[37] = 1; }, {K::not_mb02}},
    {"layout_overlap",
     [](Builder& b) { write_le16(&b.image.bytes[kBootRootSector], 3); },
     {K::bad_layout}},
    {"layout_outside",
     [](Builder& b) { write_le16(&b.image.bytes[kBootSecondFat], 440); },
     {K::bad_layout}},
    {"layout_swapped_copies",
     [](Builder& b) {
         write_le16(&b.image.bytes[kBootFirstFat], 3);
         write_le16(&b.image.bytes[kBootSecondFat], 2);
     },
     {K::layout_not_standard}},
    {"too_small",
     [](Builder& b) { b.image.bytes.resize(1000); },
     {K::partial_sector, K::too_small}},
    {"geometry",
     [](Builder& b) { write_le16(&b.image.bytes[kBootTracks], 441); },
     {K::geometry_mismatch}},
    {"fat_length",
     [](Builder& b) { write_le16(&b.image.bytes[kBootFatLength], 2048); },
     {K::fat_length_wrong}},
    {"disk_id", [](Builder& b) { b.image.bytes[kBootDiskId + 3] ^= 1; }, {K::disk_id_check}},
    {"second_copy", [](Builder& b) { b.fat2()[900] ^= 0x40; }, {K::fat_copies_differ}},
    {"checksum",
     [](Builder& b) {
         b.fat()[1] ^= 1;
         b.fat2()[1] ^= 1;
     },
     {K::fat_checksum}},
    {"sector_1_word", words({{1, 0x0000}}), {K::reserved_word}},
    {"root_word", words({{4, 0xC005}}), {K::reserved_word}},
    {"word_beyond_disk", words({{500, 0x0000}, {501, 0x8400}}), {K::missing_sector}},
    {"lost_sectors",
     words({{100, 0x8400}, {101, 0xC064}, {300, 0x8001}}),
     {K::lost_sector, K::lost_sector}},
    {"root_slot_word", [](Builder& b) { write_le16(b.root().data() + 2, 5); }, {K::root_slot_word}},
    {"name_check", [](Builder& b) { b.root()[7 * 4 + 1] = 0x55; }, {K::name_check}},
    {"no_header", [](Builder& b) { b.image.sector(6)[0] = 0; }, {K::no_header}},
    {"file_out_of_range",
     entry_word(5, 1, 30, 539),
     {K::chain_out_of_range, K::lost_sector, K::lost_sector}},
    {"chain_out_of_range", words({{30, 0xC000 | 450}}), {K::chain_out_of_range, K::lost_sector}},
    {"chain_reserved", words({{30, 0xC004}}), {K::chain_reserved, K::lost_sector}},
    {"chain_loop", words({{21, 0xC014}}), {K::chain_loop}},
    {"chain_into_free", words({{30, 0xC000 | 100}}), {K::chain_free_sector, K::lost_sector}},
    {"directory_end", words({{9, 0x8001}}), {K::chain_bad_end}},
    {"file_end_count_zero", words({{21, 0x8000}}), {K::chain_bad_end}},
    {"file_end_count_too_big", words({{21, 0x8401}}), {K::chain_bad_end}},
    // A link word of 0xFF00 or more reads as a mark, as every reader takes it: the chain ends in
    // a word that is no end.
    {"file_end_continues_off_disk", words({{22, 0xC000 | 0x3FFF}}), {K::chain_bad_end}},
    {"file_links_to_sector_16128", words({{22, 0xC000 | 0x3F00}}), {K::chain_bad_end}},
    // The second chain ends where it meets the first: the rest was walked as the first's.
    {"cross_link", words({{22, 0xC000 | 21}}), {K::cross_link}},
    {"file_into_directory", words({{21, 0xC000 | 9}}), {K::cross_link}},
    {"two_directories_share",
     [](Builder& b) { write_le16(b.root().data() + 7 * 4 + 2, 0x8005); },
     // Directory 7 meets directory 0's sectors and holds no entries of its own.
     {K::cross_link, K::lost_sector}},
    // Real disks keep flag bits above the 14 bits of the first sector.
    {"first_sector_flag_bits", entry_word(5, 1, 30, 0xC000 | 20), {}},
    // An entry in use of a kind no program here interprets: it may own sectors in ways the
    // check cannot follow, so nothing is lost, and it is named.
    {"unknown_kind_owns_sectors",
     [](Builder& b) {
         b.image.sector(5)[1 * kEntrySize] = 0xB1;
         b.image.sector(5)[2 * kEntrySize] = 0xF0;
     },
     {K::unknown_entry, K::unknown_entry}},
    {"length_too_long", entry_word(5, 1, 24, 3100), {K::length_mismatch}},
    {"last_count_wrong", entry_word(5, 1, 24, 2499), {K::length_mismatch}},
    {"empty_file_sector_taken", words({{23, 0x8400}}), {K::lost_sector}},
};

INSTANTIATE_TEST_SUITE_P(Faults, Mb02CheckFault, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Mb02Check, ReportsEveryProblemAtOnce) {
    Builder b = populated();
    b.set(22, 0xC000 | 21); // cross-link
    b.set(100, 0x8400);     // lost
    b.root()[1] ^= 0xFF;    // name check of directory 0
    b.seal();
    b.fat()[1] ^= 1; // checksum (first copy only: the copies differ as well)
    const auto problems = find_problems(b.image);
    EXPECT_EQ(kinds(problems), (std::multiset<K>{K::cross_link, K::lost_sector, K::name_check,
                                                 K::fat_checksum, K::fat_copies_differ}))
        << listing(problems);
}

TEST(Mb02Check, DescribesWhereAProblemLies) {
    Builder b = populated();
    b.set(22, 0xC000 | 21);
    b.seal();
    const auto problems = find_problems(b.image);
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(describe(problems.front()),
              "directory 0, entry 2: sector 21 also belongs to directory 0, entry 1");
}

TEST(Mb02Check, LongLoopsAndChainsStayCheap) {
    // Every sector a link can reach in one chain that loops back at the end, claimed by 31
    // entries.
    Builder b(16384);
    const std::uint32_t first = b.layout().root_sector + 1;
    b.directory(0, {first});
    std::vector<std::uint32_t> all;
    for (std::uint32_t s = first + 1; s < kLinkableSectors; ++s) {
        all.push_back(s);
    }
    for (std::size_t i = 1; i < kEntriesPerSector; ++i) {
        b.file({first}, i, static_cast<std::uint32_t>(all.size() * 1024), all);
    }
    b.set(all.back(), static_cast<std::uint16_t>(kFatContinues | all.front()));
    b.seal();
    const auto problems = find_problems(b.image);
    // The first entry walks the chain; the others meet it at their first sector.
    EXPECT_EQ(kinds(problems).count(K::chain_loop), 1u);
    EXPECT_EQ(kinds(problems).count(K::cross_link), 30u);
}

} // namespace
} // namespace reel::mb02
