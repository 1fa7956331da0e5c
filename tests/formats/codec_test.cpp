// Every tape codec of the registry: a tape read into TAP blocks and written again reads as the
// same blocks, whatever the format, and the extractors' choice of format and refusal of a tape
// cut short.

#include "formats/registry.hpp"
#include "tests/support/pzx_build.hpp"
#include "tests/support/tape_build.hpp"
#include "tests/support/tzx_build.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace reel::formats {
namespace {

using test::Bytes;
using test::concat;
using test::pattern_bytes;
using test::tap_block;
using test::tap_file;
using test::tap_header;
namespace tzx = test::tzx;
namespace pzx = test::pzx;

std::vector<const Format*> tape_rows() {
    std::vector<const Format*> rows;
    for (const Format& format : all_formats()) {
        if (format.codec != nullptr) {
            rows.push_back(&format);
        }
    }
    return rows;
}

// Tapes shaped like real ones: files with headers, a headerless screen, custom loaders' blocks,
// the largest block a length word holds, blocks whose checksums are wrong or that hold nothing,
// and no block at all.
std::vector<std::pair<std::string, Bytes>> tapes() {
    Bytes bad_sum = tap_block(0xFF, pattern_bytes(300, 1));
    bad_sum.back() ^= 0x5A;
    std::vector<std::pair<std::string, Bytes>> tapes = {
        {"a program and its code",
         concat({tap_file(0, "loader", pattern_bytes(200, 2), 10, 200),
                 tap_file(3, "code", pattern_bytes(6912, 3), 16384, 32768)})},
        {"a headerless block and the largest one",
         concat({tap_block(0xFF, pattern_bytes(6912, 4)), tap_block(0x42, pattern_bytes(65533))})},
        {"a wrong checksum, a header without data and empty blocks",
         concat({bad_sum, tap_header(3, "alone", 5), Bytes{0, 0}, Bytes{1, 0, 0x00}})},
        {"no block", {}},
    };
    for (auto& loader : test::custom_loader_tapes()) {
        tapes.push_back(std::move(loader));
    }
    return tapes;
}

Bytes written(const TapeCodec& codec, const Bytes& tap) {
    ByteBuffer file;
    codec.start(file);
    codec.append(file, tap);
    return file;
}

class EveryCodec : public testing::TestWithParam<const Format*> {};

TEST_P(EveryCodec, ReadWriteReadGivesTheSameBlocks) {
    const TapeCodec& codec = *GetParam()->codec;
    for (const auto& [what, tap] : tapes()) {
        SCOPED_TRACE(what);
        const Bytes file = written(codec, tap);
        // What the format writes, it takes as its own: recognised, whole, and read back.
        EXPECT_EQ(&tape_format_of(file), GetParam());
        EXPECT_EQ(codec.cut(file), std::nullopt);
        EXPECT_EQ(codec.why_not_a_tape(file), "");
        const TapeRead read = codec.read(file);
        EXPECT_EQ(Bytes(read.tap), tap);
        EXPECT_TRUE(read.warnings.empty());
        EXPECT_EQ(read.damage, std::nullopt);
        const TapeRead again = codec.read(written(codec, read.tap));
        EXPECT_EQ(Bytes(again.tap), tap);
        EXPECT_EQ(again.places, read.places);
    }
}

TEST_P(EveryCodec, BlocksAppendedInPiecesReadAsOneTapeAndACutTailIsLeftOut) {
    const TapeCodec& codec = *GetParam()->codec;
    const Bytes first = tap_file(3, "one", pattern_bytes(1000, 5));
    const Bytes second = tap_file(3, "two", pattern_bytes(2000, 6));
    const Bytes block = tap_block(0xFF, pattern_bytes(50, 7));
    const Bytes cut_tail = Bytes(block.begin(), block.end() - 1);
    ByteBuffer file;
    codec.start(file);
    codec.append(file, first);
    codec.append(file, concat({second, cut_tail}));
    EXPECT_EQ(Bytes(codec.read(file).tap), concat({first, second}));
    EXPECT_EQ(Bytes(file), written(codec, concat({first, second})));

    // A block given in pieces, as a disk file lies in its sectors, goes in as the same bytes.
    const Bytes data = tap_block(0xFF, pattern_bytes(3000, 8));
    const std::span<const std::uint8_t> whole(data);
    const std::span<const std::uint8_t> parts[] = {whole.first(3), whole.subspan(3, 1024),
                                                   whole.subspan(1027)};
    ByteBuffer in_pieces, at_once;
    codec.append_block(in_pieces, parts);
    codec.append(at_once, data);
    EXPECT_EQ(Bytes(in_pieces), Bytes(at_once));
}

INSTANTIATE_TEST_SUITE_P(Registry, EveryCodec, testing::ValuesIn(tape_rows()),
                         [](const testing::TestParamInfo<const Format*>& row) {
                             return std::string(row.param->name);
                         });

TEST(TzxCodec, ReadsTheDataBlocksWithTheirPlacesAndSaysWhatItSkipped) {
    const Bytes header = tap_header(3, "one", 3);
    const Bytes body = tap_block(0xFF, {1, 2, 3});
    const Bytes file = concat(
        {tzx::header(), tzx::text("hi"), tzx::standard(header), tzx::standard(body), tzx::csw(2)});
    const TapeRead read = format(FormatId::tzx).codec->read(file);
    EXPECT_EQ(Bytes(read.tap), concat({header, body}));
    EXPECT_EQ(read.places, (std::vector<TapePlace>{{2, 14}, {3, 38}}));
    EXPECT_EQ(read.warnings, (std::vector<std::string>{
                                 "TZX block 4 (ID 0x18, CSW recording) at offset 48 skipped: its "
                                 "contents cannot become a TAP block byte for byte"}));
    EXPECT_EQ(read.damage, std::nullopt);
}

TEST(PzxCodec, WritesEachBlockAsTheRomSavesIt) {
    const Bytes header = tap_header(3, "one", 3);
    const Bytes body = tap_block(0xFF, {1, 2, 3});
    const Bytes expected =
        concat({pzx::block("PZXT", {1, 0}),
                // 8063 pilot pulses before a header, 3223 before data.
                pzx::block("PULS", {0x7F, 0x9F, 0x78, 0x08, 0x9B, 0x02, 0xDF, 0x02}),
                pzx::data(Bytes(header.begin() + 2, header.end())), pzx::pause(),
                pzx::block("PULS", {0x97, 0x8C, 0x78, 0x08, 0x9B, 0x02, 0xDF, 0x02}),
                pzx::data({0xFF, 1, 2, 3, 0xFF}), pzx::pause()});
    EXPECT_EQ(written(*format(FormatId::pzx).codec, concat({header, body})), expected);
}

TEST(PzxCodec, ReadsTheDataBlocksOfJoinedFilesAndSaysWhatItSkippedOrTookWithoutItsTiming) {
    const Bytes header = tap_header(3, "one", 3);
    const Bytes body = tap_block(0xFF, {1, 2, 3});
    const Bytes turbo = tap_block(0xFF, pattern_bytes(10, 1));
    const Bytes file = concat({
        pzx::header(1, 0, "Game", {{"Author", "Someone"}}),
        pzx::rom_block(header),                                        // 2-4
        pzx::block("BRWS", {'h', 'i'}),                                // 5
        pzx::header(1, 1, "Side B"),                                   // 6
        pzx::rom_block(body),                                          // 7-9
        pzx::rom_lead_in(false),                                       // 10
        pzx::data(Bytes(turbo.begin() + 2, turbo.end()), {500, 1000}), // 11
        pzx::data({0xFF, 0x80}, {}, 9),                                // 12
        pzx::block("XTRA", {1, 2, 3}),                                 // 13
        pzx::block("STOP", {1, 0}),                                    // 14
        // ROM timings, but after no pilot: a loader of its own.
        pzx::data({0xFF, 7, 7}), // 15
    });
    const TapeRead read = format(FormatId::pzx).codec->read(file);
    EXPECT_EQ(Bytes(read.tap), concat({header, body, turbo, Bytes{3, 0, 0xFF, 7, 7}}));
    EXPECT_EQ(read.places, (std::vector<TapePlace>{{3, 45}, {8, 142}, {11, 199}, {15, 282}}));
    EXPECT_EQ(read.warnings,
              (std::vector<std::string>{
                  "PZX block 11 (DATA) at offset 199 is taken without its timing, which is not "
                  "the ROM's",
                  "PZX block 12 (DATA) at offset 235 skipped: its last byte uses 1 of 8 bits",
                  "PZX block 13 (XTRA) at offset 261 skipped: a tag this reader does not know",
                  "PZX block 15 (DATA) at offset 282 is taken without its timing, which is not "
                  "the ROM's"}));
    EXPECT_EQ(read.left_out, 2U);
    EXPECT_EQ(read.damage, std::nullopt);
}

TEST(PzxCodec, RefusesABlockThatDoesNotHoldWhatItSays) {
    const Bytes good = concat({pzx::header(), pzx::rom_block(tap_block(0xFF, {1, 2}))});
    struct Case {
        const char* what;
        Bytes file;
        std::string damage;
    };
    const std::vector<Case> cases = {
        {"a size past the end", Bytes(good.begin(), good.end() - 1),
         "PZX block 4 (PAUS) at offset 54 runs past the end of the file"},
        {"a frame cut short", concat({good, Bytes{'P', 'U', 'L'}}),
         "PZX block 5 (PUL\\x00) at offset 66 runs past the end of the file"},
        {"an unknown major version", concat({pzx::header(2, 0), good}),
         "PZX block 1 (PZXT) at offset 0 has version 2.0, which this reader does not know"},
        {"a version cut short", pzx::block("PZXT", {1}),
         "PZX block 1 (PZXT) at offset 0 is cut short before its version"},
        {"more bits than bytes", concat({good, pzx::data({0xFF, 1}, {}, 17)}),
         "PZX block 5 (DATA) at offset 66 needs 3 bytes for its 17 bits but holds 2"},
        {"a data header cut short", concat({good, pzx::block("DATA", {1, 2, 3, 4, 5, 6, 7})}),
         "PZX block 5 (DATA) at offset 66 is cut short inside its header"},
        {"bit pulses past the block",
         concat({good, pzx::block("DATA", {8, 0, 0, 0, 0, 0, 2, 2, 1, 2})}),
         "PZX block 5 (DATA) at offset 66 is cut short inside its bit pulses"},
        {"a repeat count without its pulse", concat({good, pzx::block("PULS", {0x05, 0x80})}),
         "PZX block 5 (PULS) at offset 66 ends inside its last pulse"},
        {"a long pulse without its low word",
         concat({good, pzx::block("PULS", {0x10, 0x00, 0x01, 0x80})}),
         "PZX block 5 (PULS) at offset 66 ends inside its last pulse"},
    };
    const TapeCodec& codec = *format(FormatId::pzx).codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TapeRead read = codec.read(c.file);
        EXPECT_EQ(read.damage, c.damage);
        EXPECT_EQ(codec.cut(c.file), c.damage);
        EXPECT_EQ(whole_image_of(c.file), nullptr);
        EXPECT_FALSE(format(FormatId::pzx).is_whole(c.file));
    }
    EXPECT_TRUE(format(FormatId::pzx).is_whole(good));
}

TEST(Codecs, SayWhereATapeStopsBeingWhole) {
    const Bytes tap = tap_file(3, "one", pattern_bytes(100));
    const Bytes tzx_file = concat({tzx::header(), tzx::standard(tap_header(3, "one", 100))});
    struct Case {
        FormatId format;
        Bytes file;
        std::optional<std::string> cut;
    };
    const std::vector<Case> cases = {
        {FormatId::tap, tap, std::nullopt},
        {FormatId::tap, Bytes(tap.begin(), tap.end() - 1), "it stops being one at offset 21"},
        {FormatId::tap, concat({tap, Bytes{7}}), "it stops being one at offset 125"},
        {FormatId::tzx, tzx_file, std::nullopt},
        {FormatId::tzx, Bytes(tzx_file.begin(), tzx_file.end() - 1),
         "TZX block 1 (ID 0x10, standard speed data) at offset 10 runs past the end of the file"},
        {FormatId::tzx, Bytes(tzx_file.begin(), tzx_file.begin() + 9),
         "the TZX header is cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.file.size()));
        EXPECT_EQ(format(c.format).codec->cut(c.file), c.cut);
    }
    // A damaged TZX is refused on reading too, with what came before it.
    const TapeRead read =
        format(FormatId::tzx).codec->read(Bytes(tzx_file.begin(), tzx_file.end() - 1));
    EXPECT_EQ(read.damage, *cases[4].cut);
    EXPECT_TRUE(read.tap.empty());
}

TEST(OutputTapeFormat, AnExistingTapeKeepsItsFormatAndANewOneTakesItsNames) {
    const auto id = [](std::span<const std::uint8_t> existing, std::string_view path) {
        return output_tape_format(existing, path).id;
    };
    EXPECT_EQ(id({}, "new.TZX"), FormatId::tzx);
    EXPECT_EQ(id({}, "dir.tap/game.Tzx"), FormatId::tzx);
    EXPECT_EQ(id({}, "new.tap"), FormatId::tap);
    EXPECT_EQ(id({}, "new.Pzx"), FormatId::pzx);
    EXPECT_EQ(id(pzx::header(), "old.tzx"), FormatId::pzx);
    EXPECT_EQ(id({}, "new.tzx.bin"), FormatId::tap);
    EXPECT_EQ(id({}, "-"), FormatId::tap);
    EXPECT_EQ(id(tzx::header(), "old.tap"), FormatId::tzx);
    EXPECT_EQ(id(tap_block(0xFF, {1}), "old.tzx"), FormatId::tap);
    // Blocks that hold nothing are no sign of any format: the tape is walked as TAP.
    EXPECT_EQ(id(Bytes{0, 0}, "old.tzx"), FormatId::tap);
    // Disk images have no codec, however their signs show.
    EXPECT_EQ(tape_format_named_by("disk.mbd"), nullptr);
    for (const char* path : {"a.tap", "A.TAP", ".tzx", "x.Tzx"}) {
        EXPECT_NE(tape_format_named_by(path), nullptr) << path;
    }
    for (const char* path : {"tzx", "a.tz", "a.tap.txt", ""}) {
        EXPECT_EQ(tape_format_named_by(path), nullptr) << path;
    }
}

} // namespace
} // namespace reel::formats
