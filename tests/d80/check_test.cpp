// The D80 image checker: every fault it knows, found alone and all at once.

#include "d80/check.hpp"

#include "common/bytes.hpp"
#include "d80/tape_files.hpp"
#include "d80/volume.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace reel::d80 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using K = Fault;

// A file stored the way reelcopy stores it; returns its slot offset's entry.
D80DirEntry store(D80Image& image, std::size_t length, std::uint8_t letter = 'B') {
    D80DirEntry entry = entry_for_headerless(0xFF, 'A', static_cast<std::uint16_t>(length));
    entry.type_letter = letter;
    entry.first_sector = static_cast<std::uint16_t>(d80_find_free_sector(image, 0));
    EXPECT_TRUE(d80_add_entry(image, entry));
    EXPECT_TRUE(d80_store_file(image, entry, Bytes(length, 0x42)));
    return entry;
}

// Slots in directory order 0-4: 1300 bytes in 14-16, 512 bytes in 17, an empty file in 18,
// 513 bytes in 19-20, and a file of an unknown type letter, 5 bytes in 21.
D80Image populated() {
    D80Image image = create_d80_image("disk.d80", 1);
    store(image, 1300);
    store(image, 512, 'P');
    store(image, 0, 'C');
    store(image, 513, 'H');
    store(image, 5, 'X');
    return image;
}

std::multiset<K> kinds(const std::vector<Problem>& problems) {
    std::multiset<K> result;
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

TEST(D80Check, SoundImagesHaveNoProblems) {
    EXPECT_EQ(listing(find_problems(create_d80_image("x", 0).bytes)), "");
    EXPECT_EQ(listing(find_problems(populated().bytes)), "");

    // A full disk: 11 files of 127 sectors and 29 of one fill the 1426 data sectors.
    D80Image full = create_d80_image("full", 0);
    for (int i = 0; i < 11; ++i) {
        store(full, 127 * 512);
    }
    for (int i = 0; i < 29; ++i) {
        store(full, 1);
    }
    EXPECT_EQ(d80_find_free_sector(full, 0), 0u);
    EXPECT_EQ(listing(find_problems(full.bytes)), "");
}

struct Fault {
    const char* name;
    std::function<void(D80Image&)> apply;
    std::multiset<K> expected;
};

// Test names show the case, not the bytes of the parameter.
void PrintTo(const Fault& fault, std::ostream* os) {
    *os << fault.name;
}

class D80CheckFault : public ::testing::TestWithParam<Fault> {};

TEST_P(D80CheckFault, IsFoundAndNothingElse) {
    D80Image image = populated();
    GetParam().apply(image);
    const auto problems = find_problems(image.bytes);
    EXPECT_EQ(kinds(problems), GetParam().expected) << listing(problems);
}

std::function<void(D80Image&)> value(std::uint32_t sector, std::uint16_t v) {
    return [=](D80Image& image) { d80_fat_set(image, sector, v); };
}

// Slot i of the directory in directory order (0-15 lie in sector 6).
std::function<void(D80Image&)> entry_word(std::size_t slot, std::size_t offset, std::uint16_t v) {
    return [=](D80Image& image) {
        write_le16(image.bytes.data() + directory_slot_offsets()[slot] + offset, v);
    };
}

const Fault faults[] = {
    {"not_d80", [](D80Image& i) { i.bytes[204] = 's'; }, {K::not_d80}},
    {"too_short", [](D80Image& i) { i.bytes.resize(7000); }, {K::image_length}},
    {"no_system_sector", [](D80Image& i) { i.bytes.resize(200); }, {K::not_d80}},
    {"short_image", [](D80Image& i) { i.bytes.resize(i.bytes.size() - 512); }, {K::image_length}},
    {"geometry", [](D80Image& i) { i.bytes[178] = 40; }, {K::image_length, K::unavailable_value}},
    {"system_value", value(3, 0x000), {K::unavailable_value}},
    {"past_the_disk", value(1500, 0xE01), {K::unavailable_value}},
    {"spare_nibble", [](D80Image& i) { i.bytes[3 * 512 + 511] = 0; }, {K::spare_nibble}},
    {"lost", value(100, 0xE05), {K::lost_sector}},
    {"lost_run",
     [](D80Image& i) {
         d80_fat_set(i, 100, 101);
         d80_fat_set(i, 101, 0xE00);
         d80_fat_set(i, 103, 0xC00);
     },
     {K::lost_sector, K::lost_sector}},
    {"chain_into_system", value(15, 13), {K::chain_out_of_range, K::lost_sector}},
    // Past the disk's last sector the table marks every number unavailable, and past its
    // last value it names none.
    {"chain_past_disk", value(15, 1440), {K::chain_bad_value, K::lost_sector}},
    {"chain_past_table", value(15, 1705), {K::chain_out_of_range, K::lost_sector}},
    {"chain_loop", value(16, 14), {K::chain_loop}},
    {"chain_into_free", value(15, 200), {K::chain_free_sector, K::lost_sector}},
    {"chain_bad_marker", value(15, 0xDFF), {K::chain_bad_value, K::lost_sector}},
    {"chain_empty_marker_mid_chain", value(15, 0xC00), {K::chain_bad_value, K::lost_sector}},
    // As the first value it ends an empty file's chain, which disagrees with the length.
    {"chain_empty_marker_first", value(14, 0xC00), {K::length_mismatch, K::lost_sector}},
    {"empty_file_without_marker", value(18, 0xE00), {K::length_mismatch}},
    {"cross_link", value(17, 16), {K::cross_link, K::length_mismatch}},
    {"length_longer", entry_word(0, 11, 1537), {K::length_mismatch}},
    {"length_last_count", entry_word(0, 11, 1299), {K::length_mismatch}},
    {"empty_marker_with_length", entry_word(2, 11, 4), {K::length_mismatch}},
    {"empty_file_in_a_free_sector", value(18, 0), {K::chain_free_sector}},
    {"first_sector_zero", entry_word(1, 17, 0), {K::chain_out_of_range, K::lost_sector}},
    {"unknown_kind_checked_too", value(21, 0xE06), {K::length_mismatch}},
    {"slot_freed_leaves_lost",
     [](D80Image& i) { i.bytes[directory_slot_offsets()[3]] = 0; },
     {K::lost_sector}},
};

INSTANTIATE_TEST_SUITE_P(Faults, D80CheckFault, ::testing::ValuesIn(faults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(D80Check, ReportsEveryProblemAtOnce) {
    D80Image image = populated();
    d80_fat_set(image, 17, 16); // cross-link and length
    d80_fat_set(image, 0, 0);   // system value
    d80_fat_set(image, 300, 5); // lost, pointing nowhere
    const auto problems = find_problems(image.bytes);
    EXPECT_EQ(kinds(problems), (std::multiset<K>{K::cross_link, K::length_mismatch,
                                                 K::unavailable_value, K::lost_sector}))
        << listing(problems);
    EXPECT_EQ(describe(problems[1]), "slot 1: sector 16 also belongs to slot 0");
}

TEST(D80Check, LargestReadableGeometryIsChecked) {
    // 94 tracks x 10 sectors x 2 sides: more sectors than the table can name.
    D80Image image = populated();
    image.bytes[178] = 94;
    image.bytes[179] = 10;
    image.bytes.resize(1880 * 512, 0);
    // Numbers 1440..1704 are sectors of this disk now and may be free.
    for (std::uint32_t n = 1440; n < 1705; ++n) {
        d80_fat_set(image, n, 0);
    }
    EXPECT_EQ(listing(find_problems(image.bytes)), "");
}

// Bit 4 of byte 177 gives the disk a second side: the geometry, and so the length a whole image
// has and the sectors its table must mark unavailable, follow it.
TEST(D80Check, SidesFollowTheFlagBit) {
    const struct {
        const char* what;
        std::uint8_t flags;
        std::size_t length;
        std::multiset<K> expected;
    } cases[] = {
        {"two sides, whole", 0x18, 1440 * 512, {}},
        {"one side, whole", 0x08, 720 * 512, {}},
        {"one side, two sides long", 0x08, 1440 * 512, {K::image_length}},
        {"two sides, one side long", 0x18, 720 * 512, {K::image_length}},
        {"one side, a sector short", 0x08, 719 * 512, {K::image_length}},
    };
    for (const auto& c : cases) {
        D80Image image = populated();
        image.bytes[177] = c.flags;
        if (c.flags == 0x08) {
            for (std::uint32_t n = 720; n < 1440; ++n) {
                d80_fat_set(image, n, kFatUnavailable);
            }
        }
        image.bytes.resize(c.length);
        const auto problems = find_problems(image.bytes);
        EXPECT_EQ(kinds(problems), c.expected) << c.what << "\n" << listing(problems);
    }
}

} // namespace
} // namespace reel::d80
