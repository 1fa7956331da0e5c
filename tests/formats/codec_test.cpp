// Every tape codec of the registry: a tape read into TAP blocks and written again reads as the
// same blocks, whatever the format, and the extractors' choice of format and refusal of a tape
// cut short.

#include "formats/registry.hpp"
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
