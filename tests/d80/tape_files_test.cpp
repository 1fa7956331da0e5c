// Tape files and D80 directory entries: type letters, names, and the blocks an entry gives back.

#include "d80/tape_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace reel::d80 {
namespace {

TEST(D80TapeFiles, TypeLettersPairBothWays) {
    const struct {
        std::uint8_t type;
        std::uint8_t letter;
        int back;
    } cases[] = {{0, 'P', 0}, {1, 'C', 1}, {2, 'N', 2},  {3, 'B', 3},
                 {4, 'B', 3}, {5, 'B', 3}, {255, 'B', 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(letter_for_tape_type(c.type), c.letter) << int(c.type);
        EXPECT_EQ(tape_type_for_letter(c.letter), c.back) << int(c.type);
    }
    EXPECT_EQ(tape_type_for_letter('H'), kHeaderlessType);
    for (const int other : {0x00, 0xE5, int{'p'}, int{'A'}, int{'D'}, int{'h'}}) {
        EXPECT_EQ(tape_type_for_letter(static_cast<std::uint8_t>(other)), kNotExportableType)
            << other;
    }
}

// A tape file stored by reelcopy and written back by unreel: the same header block, but for the
// types the letters cannot tell apart; a headerless file keeps its flag.
TEST(D80TapeFiles, TapeFilesComeBackAsTheirBlocks) {
    const auto header = [](std::uint8_t type, const std::string& name) {
        tape::TapeHeader h{type, {}, 0x1234, 0x5678, 0x9ABC};
        h.name.fill(' ');
        std::copy(name.begin(), name.end(), h.name.begin());
        return h;
    };
    const struct {
        D80DirEntry entry;
        std::optional<tape::TapeHeader> header;
        std::uint8_t flag;
    } cases[] = {
        {entry_for_tape_header(header(0, "prog")), header(0, "prog"), 0xFF},
        {entry_for_tape_header(header(1, "num arr")), header(1, "num arr"), 0xFF},
        {entry_for_tape_header(header(2, "ABCDEFGHIJ")), header(2, "ABCDEFGHIJ"), 0xFF},
        {entry_for_tape_header(header(3, "")), header(3, ""), 0xFF},
        {entry_for_tape_header(header(7, "seven")), header(3, "seven"), 0xFF},
        {entry_for_headerless(0x55, 'C', 300), std::nullopt, 0x55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.entry.name.begin(), c.entry.name.end()));
        const std::optional<formats::SpectrumFile> blocks = tape_file_for_entry(c.entry);
        ASSERT_TRUE(blocks);
        EXPECT_EQ(blocks->flag, c.flag);
        ASSERT_EQ(blocks->header.has_value(), c.header.has_value());
        if (c.header) {
            EXPECT_EQ(tape::header_bytes(*blocks->header), tape::header_bytes(*c.header));
        }
    }
    D80DirEntry other = entry_for_headerless(0xFF, 'A', 1);
    for (const std::uint8_t letter : {0x00, 0xE5, int{'D'}, int{'h'}}) {
        other.type_letter = letter;
        EXPECT_FALSE(tape_file_for_entry(other)) << int{letter};
    }
}

TEST(D80TapeFiles, NameConversionsChangeOnlyTheTrailingRun) {
    const struct {
        std::string tape;
        std::string disk;
    } cases[] = {
        {"AB        ", std::string("AB") + std::string(8, '\0')},
        {"A B       ", std::string("A B") + std::string(7, '\0')},
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {"          ", std::string(10, '\0')},
    };
    for (const auto& c : cases) {
        std::array<std::uint8_t, 10> name{};
        std::copy(c.tape.begin(), c.tape.end(), name.begin());
        trim_name_spaces(name);
        EXPECT_TRUE(std::equal(name.begin(), name.end(), c.disk.begin())) << c.tape;
        pad_name_spaces(name);
        EXPECT_TRUE(std::equal(name.begin(), name.end(), c.tape.begin())) << c.tape;
    }
    // A 0 byte inside the name stays; a trailing space on disk is not a pad.
    std::array<std::uint8_t, 10> inner{'A', 0, 'B', ' ', 0, 0, 0, 0, 0, 0};
    pad_name_spaces(inner);
    EXPECT_EQ(inner,
              (std::array<std::uint8_t, 10>{'A', 0, 'B', ' ', ' ', ' ', ' ', ' ', ' ', ' '}));
    std::array<std::uint8_t, 10> spaced{'A', ' ', 0, ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    trim_name_spaces(spaced);
    EXPECT_EQ(spaced, (std::array<std::uint8_t, 10>{'A', ' ', 0, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace reel::d80
