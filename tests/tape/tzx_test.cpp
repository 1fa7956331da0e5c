// Tests: TZX blocks read as TAP blocks and TAP blocks written as TZX.

#include "tape/tzx.hpp"
#include "tests/support/tzx_build.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace reel::tape {
namespace {

using test::Bytes;
using test::concat;
using test::tap_block;
using test::tap_header;
namespace tzx = test::tzx;

constexpr auto W = TzxWarningKind::not_data;
constexpr auto M = TzxWarningKind::malformed;

struct Expected {
    TzxWarningKind kind;
    std::size_t number;
    std::size_t offset;
    std::uint8_t id;
    std::uint32_t detail = 0;
    std::string fault = {};
};

void expect_warnings(const std::vector<TzxWarning>& warnings,
                     const std::vector<Expected>& expected) {
    ASSERT_EQ(warnings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(warnings[i].kind, expected[i].kind) << "warning " << i;
        EXPECT_EQ(warnings[i].number, expected[i].number) << "warning " << i;
        EXPECT_EQ(warnings[i].offset, expected[i].offset) << "warning " << i;
        EXPECT_EQ(warnings[i].id, expected[i].id) << "warning " << i;
        EXPECT_EQ(warnings[i].detail, expected[i].detail) << "warning " << i;
    }
}

// Each block type of the format, framed by a standard speed block on either side: when its
// length rule is wrong, the walk lands inside it and the second standard block goes missing or
// the file reads as damaged.
TEST(TzxRead, EveryBlockTypeIsFramedAndTakenOrSkippedAsItsTableSays) {
    const Bytes data = concat({{0xFF}, test::pattern_bytes(300), {0x5A}});
    struct Case {
        Bytes block;
        bool taken;
        std::optional<TzxWarningKind> warning;
    };
    const std::vector<Case> cases = {
        {tzx::standard(tap_block(0xFF, test::pattern_bytes(300))), true, {}},
        {tzx::turbo(data), true, {}},
        {tzx::pure_tone(), false, {}},
        {tzx::pulses(3), false, {}},
        {tzx::pure_data(data), true, {}},
        {tzx::direct_recording(700), false, W},
        {tzx::c64_data(0x16, 40), false, W},
        {tzx::c64_data(0x17, 41), false, W},
        {tzx::csw(300), false, W},
        {tzx::generalized(290), false, W},
        {tzx::pause(0), false, {}},
        {tzx::group_start("Side A"), false, {}},
        // Alone, an end closes nothing: sound bytes, but no sound tape.
        {tzx::group_end(), false, M},
        {tzx::jump(1), false, {}},
        {tzx::loop_start(3), false, {}},
        {tzx::loop_end(), false, M},
        {tzx::call_sequence({-1, 1}), false, {}},
        {tzx::return_from_sequence(), false, {}},
        {tzx::select("Part 1"), false, {}},
        {tzx::stop_if_48k(), false, {}},
        {tzx::signal_level(1), false, {}},
        {tzx::text("Loading"), false, {}},
        {tzx::message("Wait"), false, {}},
        {tzx::archive_info("Game"), false, {}},
        {tzx::hardware(2), false, {}},
        {tzx::emulation_info(), false, {}},
        {tzx::custom_info(33), false, {}},
        {tzx::snapshot(50), false, W},
        {tzx::glue(), false, {}},
    };
    // The code's table names exactly these IDs.
    std::vector<std::uint8_t> ids;
    for (const TzxBlockType& type : tzx_block_types()) {
        ids.push_back(type.id);
    }
    std::vector<std::uint8_t> built;
    for (const Case& c : cases) {
        built.push_back(c.block[0]);
    }
    EXPECT_EQ(ids, built);

    const Bytes before = tap_header(3, "before", 2);
    const Bytes after = tap_block(0xFF, {1, 2});
    for (const Case& c : cases) {
        SCOPED_TRACE(tzx_block_type(c.block[0]).name);
        const Bytes file =
            concat({tzx::header(), tzx::standard(before), c.block, tzx::standard(after)});
        const TzxTape tape = tzx_to_tap(file);
        EXPECT_FALSE(tape.damaged);
        Bytes middle;
        if (c.taken) {
            middle = c.block[0] == 0x10 ? tap_block(0xFF, test::pattern_bytes(300))
                                        : concat({tzx::le(302, 2), data});
        }
        EXPECT_EQ(Bytes(tape.tap), concat({before, middle, after}));
        const std::size_t offset = 10 + 3 + before.size();
        std::vector<Expected> warnings;
        if (c.warning) {
            warnings.push_back({*c.warning, 2, offset, c.block[0], 0, {}});
        }
        expect_warnings(tape.warnings, warnings);
        EXPECT_TRUE(tzx_is_whole(file));
    }
}

TEST(TzxRead, UnknownIdsAreSkippedByTheirLengthWord) {
    const Bytes file = concat({tzx::header(), tzx::unknown(0x4B, 12), tzx::unknown(0xFF, 0),
                               tzx::standard(tap_block(0xFF, {7}))});
    const TzxTape tape = tzx_to_tap(file);
    EXPECT_FALSE(tape.damaged);
    EXPECT_EQ(Bytes(tape.tap), tap_block(0xFF, {7}));
    expect_warnings(tape.warnings, {{TzxWarningKind::unknown_id, 1, 10, 0x4B},
                                    {TzxWarningKind::unknown_id, 2, 27, 0xFF}});
    EXPECT_EQ(tzx_warning_text(tape.warnings[0]),
              "TZX block 1 (ID 0x4B, unknown) at offset 10 skipped: an ID this reader does not "
              "know");
}

// Turbo and pure data are taken only when their bytes are whole bytes that fit a TAP block; a
// flag other than 0/0xFF and a wrong checksum are the walk's business, as on a TAP.
TEST(TzxRead, TurboAndPureDataNeedWholeBytesThatFitATapBlock) {
    const Bytes odd = {0x42, 1, 2, 3, 0x99};
    const Bytes longest = test::pattern_bytes(0xFFFF);
    const Bytes too_long = test::pattern_bytes(0x10000);
    const Bytes file =
        concat({tzx::header(), tzx::turbo(odd), tzx::turbo(odd, 6), tzx::pure_data(odd, 1),
                tzx::pure_data(longest), tzx::turbo(too_long), tzx::pure_data({}, 8)});
    const TzxTape tape = tzx_to_tap(file);
    EXPECT_FALSE(tape.damaged);
    EXPECT_EQ(Bytes(tape.tap),
              concat({tzx::le(5, 2), odd, tzx::le(0xFFFF, 2), longest, tzx::le(0, 2)}));
    const std::size_t turbo_size = 1 + 0x12 + odd.size();
    const std::size_t pure_size = 1 + 0x0A + odd.size();
    const std::size_t long_at = 10 + 2 * turbo_size + pure_size;
    expect_warnings(tape.warnings,
                    {{TzxWarningKind::partial_byte, 2, 10 + turbo_size, 0x11, 6},
                     {TzxWarningKind::partial_byte, 3, 10 + 2 * turbo_size, 0x14, 1},
                     {TzxWarningKind::too_long, 5, long_at + 1 + 0x0A + 0xFFFF, 0x11, 0x10000}});
    EXPECT_EQ(tzx_warning_text(tape.warnings[0]),
              "TZX block 2 (ID 0x11, turbo speed data) at offset 34 skipped: its last byte uses 6 "
              "of 8 bits");
    EXPECT_EQ(tzx_warning_text(tape.warnings[2]),
              "TZX block 5 (ID 0x11, turbo speed data) at offset 65620 skipped: its 65536 bytes "
              "do not fit a TAP block");
}

TEST(TzxRead, AnotherMajorVersionIsReadWithAWarning) {
    const Bytes blocks = tzx::standard(tap_block(0xFF, {1, 2, 3}));
    const TzxTape two = tzx_to_tap(concat({tzx::header(2, 1), blocks}));
    EXPECT_FALSE(two.damaged);
    EXPECT_EQ(Bytes(two.tap), tap_block(0xFF, {1, 2, 3}));
    expect_warnings(two.warnings, {{TzxWarningKind::version, 0, 8, 0, 0x0201}});
    EXPECT_EQ(tzx_warning_text(two.warnings[0]),
              "TZX version 2.01 is not 1.x; its blocks are read as version 1 has them");

    EXPECT_TRUE(tzx_to_tap(concat({tzx::header(1, 13), blocks})).warnings.empty());
    const TzxTape empty = tzx_to_tap(tzx::header());
    EXPECT_FALSE(empty.damaged);
    EXPECT_TRUE(empty.tap.empty());
}

// A TZX frames every block, so a block that does not end inside the file is certain damage.
TEST(TzxRead, ABlockRunningPastTheEndIsDamage) {
    const Bytes first = tzx::standard(tap_block(0xFF, {1, 2, 3}));
    const Bytes whole = concat({tzx::header(), first});
    const auto cut = [&](const Bytes& block, std::size_t drop) {
        return concat({whole, Bytes(block.begin(), block.end() - static_cast<long>(drop))});
    };
    struct Case {
        const char* what;
        Bytes file;
        std::size_t number; // of the damaged block, 0 for the header
        std::uint8_t id;
    };
    const std::vector<Case> cases = {
        {"header cut", Bytes(whole.begin(), whole.begin() + 9), 0, 0},
        {"signature only", Bytes(whole.begin(), whole.begin() + 8), 0, 0},
        {"standard block one byte short", cut(first, 1), 2, 0x10},
        {"length word cut", cut(first, first.size() - 3), 2, 0x10},
        {"ID alone", cut(tzx::turbo({1}), 0x13), 2, 0x11},
        {"turbo data cut", cut(tzx::turbo({1, 2, 3}), 1), 2, 0x11},
        {"fixed-length block cut", cut(tzx::pure_tone(), 1), 2, 0x12},
        {"pulse count past the end", cut(tzx::pulses(2), 1), 2, 0x13},
        {"custom info cut", cut(tzx::custom_info(5), 5), 2, 0x35},
        {"unknown ID with a huge length", concat({whole, tzx::le(0xEE, 1), tzx::le(~0u, 4)}), 2,
         0xEE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TzxTape tape = tzx_to_tap(c.file);
        ASSERT_TRUE(tape.damaged);
        EXPECT_EQ(tape.damaged->number, c.number);
        EXPECT_EQ(tape.damaged->id, c.id);
        EXPECT_EQ(Bytes(tape.tap), c.number == 0 ? Bytes{} : tap_block(0xFF, {1, 2, 3}));
        EXPECT_FALSE(tzx_is_whole(c.file));
    }
    EXPECT_EQ(tzx_damage_text(*tzx_to_tap(cut(first, 1)).damaged),
              "TZX block 2 (ID 0x10, standard speed data) at offset 20 runs past the end of the "
              "file");
    EXPECT_EQ(tzx_damage_text(*tzx_to_tap(Bytes(whole.begin(), whole.begin() + 9)).damaged),
              "the TZX header is cut short");
    EXPECT_FALSE(tzx_is_whole(tap_block(0xFF, {1})));
}

// An archive-info block whose length word disagrees with its text strings is framed by its
// strings only where that alone makes the blocks chain to the end; the length word stands
// wherever it does. Each way through such blocks is tried at most once: many of them in a file
// that chains neither way end the walk at once, not after every combination.
TEST(TzxRead, AnArchiveInfoIsFramedByItsStringsOnlyWhereNothingElseChains) {
    const Bytes strings = concat({{1}, {0x00}, tzx::text_field("Game")});
    const auto info = [&](std::size_t length, const Bytes& after = {}) {
        return tzx::block(0x32, {tzx::le(static_cast<std::uint32_t>(length), 2), strings, after});
    };
    const Bytes data = tap_block(0xFF, {1, 2, 3});
    const Bytes last = tzx::standard(data);

    // The length word 3 bytes long: only the strings' end chains.
    TzxTape tape = tzx_to_tap(concat({tzx::header(), info(strings.size() + 3), last}));
    EXPECT_FALSE(tape.damaged);
    EXPECT_EQ(Bytes(tape.tap), data);
    ASSERT_EQ(tape.warnings.size(), 1u);
    EXPECT_EQ(tzx_warning_text(tape.warnings[0]),
              "TZX block 1 (ID 0x32, archive info) at offset 10 skipped: it is malformed: its "
              "length word says 10 bytes, but its 1 text strings end after 7; the blocks after it "
              "are read from there");

    // A group end after the strings: both readings chain, and the length word's is kept.
    tape = tzx_to_tap(concat({tzx::header(), info(strings.size() + 1, tzx::group_end()), last}));
    EXPECT_FALSE(tape.damaged);
    EXPECT_EQ(Bytes(tape.tap), data);
    ASSERT_EQ(tape.warnings.size(), 1u);
    EXPECT_EQ(tape.warnings[0].fault, "1 bytes follow its last of 1 text strings");

    // Sixty such blocks, then a cut one: 2^60 ways, each block walked from at most once.
    Bytes many = tzx::header();
    for (int i = 0; i < 60; ++i) {
        many = concat({many, info(strings.size() + 1, tzx::group_end())});
    }
    many = concat({many, Bytes(last.begin(), last.end() - 1)});
    tape = tzx_to_tap(many);
    ASSERT_TRUE(tape.damaged);
    EXPECT_EQ(tape.damaged->id, 0x10);
    EXPECT_EQ(tape.warnings.size(), 60u);
}

TEST(TzxWrite, TapBlocksBecomeStandardSpeedBlocksThatReadBackAsTheSameTape) {
    const Bytes tap = concat({tap_header(0, "prog", 3), tap_block(0xFF, {1, 2, 3}),
                              tap_block(0x00, {}), tap_block(0xFF, test::pattern_bytes(65533))});
    ByteBuffer file;
    const auto header = tzx_file_header();
    file.insert(file.end(), header.begin(), header.end());
    append_tap_as_tzx(file, tap);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 10), tzx::header(1, 20));
    EXPECT_EQ(Bytes(file.begin() + 10, file.begin() + 13), (Bytes{0x10, 0xE8, 0x03}));
    const TzxTape back = tzx_to_tap(file);
    EXPECT_FALSE(back.damaged);
    EXPECT_TRUE(back.warnings.empty());
    EXPECT_EQ(Bytes(back.tap), tap);

    // Appending keeps whatever the file held, its header included; a cut tail is not a block.
    ByteBuffer old = concat({tzx::header(1, 10), tzx::text("old")});
    const Bytes extra = tap_block(0xFF, {9});
    append_tap_as_tzx(old, concat({extra, Bytes{5, 0, 0xFF}}));
    EXPECT_EQ(Bytes(old), concat({tzx::header(1, 10), tzx::text("old"), tzx::standard(extra)}));
    EXPECT_TRUE(tzx_is_whole(old));
}

TEST(TzxSignature, OnlyAWholeSignatureIsOne) {
    EXPECT_TRUE(is_tzx(tzx::header()));
    EXPECT_FALSE(is_tzx(Bytes{'Z', 'X', 'T', 'a', 'p', 'e', '!'}));
}

} // namespace
} // namespace reel::tape
