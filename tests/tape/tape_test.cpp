// Tests: TAP blocks, headers and the writer.

#include "common/bytes.hpp"
#include "tape/tape.hpp"
#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace reel::tape {
namespace {

using test::Bytes;

// A block as it stands in a tape file, with a correct checksum unless told otherwise.
Bytes block(std::uint8_t flag, const Bytes& payload) {
    // Built up in one buffer: inserting into a 3-byte vector trips a false array-bounds
    // warning in GCC 12 at -O3.
    Bytes out(payload.size() + 3);
    out[0] = static_cast<std::uint8_t>((payload.size() + 2) & 0xFF);
    out[1] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
    out[2] = flag;
    std::copy(payload.begin(), payload.end(), out.begin() + 3);
    out.push_back(static_cast<std::uint8_t>(flag ^ xor_bytes(payload)));
    return out;
}

Bytes header_block(const std::string& name, std::uint16_t data_length) {
    TapeHeader header;
    header.type = 3;
    header.name.fill(' ');
    std::copy(name.begin(), name.end(), header.name.begin());
    header.data_length = data_length;
    const auto bytes = header_bytes(header);
    return block(0x00, Bytes(bytes.begin(), bytes.end()));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

struct Seen {
    BlockKind kind;
    int payload_length;
    std::uint8_t flag;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> walk(const Bytes& tape) {
    TapeReader reader = make_tape_reader(tape);
    std::vector<Seen> seen;
    while (const auto found = next_tape_block(reader)) {
        seen.push_back({found->kind, found->payload_length(), found->flag});
        finish_tape_block(reader);
    }
    return seen;
}

constexpr auto H = BlockKind::header;
constexpr auto B = BlockKind::body;
constexpr auto N = BlockKind::headerless;
constexpr auto X = BlockKind::broken;

TEST(TapeWalk, SortsBlocksByTheBlockBefore) {
    struct Case {
        const char* what;
        Bytes tape;
        std::vector<Seen> expected;
    };
    const std::vector<Case> cases = {
        {"empty tape", {}, {}},
        {"header then data",
         join({header_block("a", 3), block(0xFF, {1, 2, 3})}),
         {{H, 17, 0}, {B, 3, 0xFF}}},
        {"data at the head of the tape", block(0xFF, {1}), {{N, 1, 0xFF}}},
        {"header, header, data",
         join({header_block("a", 1), header_block("b", 1), block(0xFF, {9})}),
         {{H, 17, 0}, {H, 17, 0}, {B, 1, 0xFF}}},
        {"a custom loader's 34-byte flag-0 block and its data are two files",
         join({block(0x00, Bytes(32, 7)), block(0xFF, Bytes(41421, 1))}),
         {{N, 32, 0}, {N, 41421, 0xFF}}},
        {"a header after a custom block still announces the next block",
         join({block(0x00, Bytes(32, 7)), header_block("a", 1), block(0xFF, {1})}),
         {{N, 32, 0}, {H, 17, 0}, {B, 1, 0xFF}}},
        {"a flag-0 body after a header does not make the next block a body",
         join({header_block("a", 10), block(0x00, Bytes(10, 0)), block(0xFF, {1})}),
         {{H, 17, 0}, {B, 10, 0}, {N, 1, 0xFF}}},
        {"length 19 with another flag is data", block(0x55, Bytes(17, 0)), {{N, 17, 0x55}}},
        {"empty payload",
         join({header_block("a", 0), block(0xFF, {})}),
         {{H, 17, 0}, {B, 0, 0xFF}}},
        {"wrong checksum is read like any other",
         [] {
             Bytes b = block(0xFF, {1, 2});
             b.back() ^= 0x5A;
             return b;
         }(),
         {{N, 2, 0xFF}}},
        {"tail of 1 to 3 bytes ends the tape",
         join({block(0xFF, {1}), Bytes{5, 0, 0}}),
         {{N, 1, 0xFF}}},
        {"length 0 and 1 are broken and do not part a header from its body",
         join({header_block("a", 1), Bytes{0, 0}, Bytes{1, 0, 0xFF}, block(0xFF, {3})}),
         {{H, 17, 0}, {X, -2, 1}, {X, -1, 0xFF}, {B, 1, 0xFF}}},
        {"nor make a body of the block after a custom one",
         join({block(0x00, {1, 2}), Bytes{0, 0}, block(0xFF, {3})}),
         {{N, 2, 0}, {X, -2, 3}, {N, 1, 0xFF}}},
        {"block announced longer than the file ends the walk after it",
         join({Bytes{200, 0, 0xFF}, Bytes(10, 1)}),
         {{N, 198, 0xFF}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(walk(c.tape), c.expected) << c.what;
    }
}

TEST(TapeWalk, HeaderFieldsAndPayloadReads) {
    TapeHeader header;
    header.type = 0;
    header.name = {'P', 'R', 'O', 'G', ' ', ' ', ' ', ' ', ' ', ' '};
    header.data_length = 0x1234;
    header.param1 = 10;
    header.param2 = 0xABCD;
    const auto hb = header_bytes(header);
    const Bytes tape =
        join({block(0x00, Bytes(hb.begin(), hb.end())), block(0xFF, {1, 2, 3}), block(0xFF, {4})});
    TapeReader reader = make_tape_reader(tape);

    auto found = next_tape_block(reader);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->kind, BlockKind::header);
    EXPECT_EQ(found->first_byte, 0);
    const TapeHeader read = read_tape_header(reader);
    EXPECT_EQ(read.name, header.name);
    EXPECT_EQ(read.data_length, 0x1234);
    EXPECT_EQ(read.param1, 10);
    EXPECT_EQ(read.param2, 0xABCD);
    finish_tape_block(reader);

    found = next_tape_block(reader);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, 21u);
    seek_block_payload(reader);
    // Reading past the block runs into its checksum and the next block's bytes.
    Bytes out(8, 0xEE);
    EXPECT_EQ(read_tape_bytes(reader, out), 8u);
    EXPECT_EQ(out, (Bytes{1, 2, 3, 0xFF ^ 1 ^ 2 ^ 3, 3, 0, 0xFF, 4}));
    // Only the length word moves the walk on.
    finish_tape_block(reader);
    found = next_tape_block(reader);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->offset, 28u);
    seek_block_payload(reader);
    Bytes tail(4, 0xEE);
    EXPECT_EQ(read_tape_bytes(reader, tail), 2u);
    EXPECT_EQ(tail, (Bytes{4, 0xFF ^ 4, 0xEE, 0xEE}));
    finish_tape_block(reader);
    EXPECT_FALSE(next_tape_block(reader));
}

TEST(TapeWalk, TruncatedHeaderReadsMissingBytesAsZero) {
    const Bytes tape{19, 0, 0, 3, 'A', 'B'};
    TapeReader reader = make_tape_reader(tape);
    ASSERT_TRUE(next_tape_block(reader));
    const TapeHeader header = read_tape_header(reader);
    EXPECT_EQ(header.type, 3);
    EXPECT_EQ(header.name[0], 'A');
    EXPECT_EQ(header.name[1], 'B');
    EXPECT_EQ(header.name[2], 0);
    EXPECT_EQ(header.data_length, 0);
    finish_tape_block(reader);
    EXPECT_FALSE(next_tape_block(reader));
}

TEST(TapeWriter, WritesBlocksAndAppends) {
    Writer writer;
    writer.bytes = {0xAA};

    TapeHeader header;
    header.type = 0;
    header.name = {'a', 'b', 'c', 'd', ' ', ' ', ' ', ' ', ' ', ' '};
    header.data_length = 3;
    header.param1 = 0x8000;
    header.param2 = 0x0102;
    write_header_block(writer, header);
    DataBlockWrite data;
    ASSERT_TRUE(start_data_block(writer, data, 0xFF, 3));
    ASSERT_TRUE(write_data_piece(writer, data, Bytes{1, 2}));
    EXPECT_FALSE(end_data_block(writer, data)) << "a byte is still missing";
    EXPECT_FALSE(write_data_piece(writer, data, Bytes{3, 4})) << "runs past the length";
    ASSERT_TRUE(write_data_piece(writer, data, Bytes{3}));
    ASSERT_TRUE(end_data_block(writer, data));
    ASSERT_TRUE(write_data_block(writer, 0x55, {}));
    EXPECT_EQ(writer.bytes.size(), 1u + 21 + 7 + 4);

    std::uint8_t header_sum = 0;
    const Bytes header_bytes{0,   'a', 'b', 'c', 'd',  ' ',  ' ', ' ', ' ',
                             ' ', ' ', 3,   0,   0x00, 0x80, 2,   1};
    for (auto b : header_bytes) {
        header_sum ^= b;
    }
    Bytes expected{0xAA, 19, 0, 0};
    expected.insert(expected.end(), header_bytes.begin(), header_bytes.end());
    expected.push_back(header_sum);
    const Bytes rest{5, 0, 0xFF, 1, 2, 3, 0xFF ^ 1 ^ 2 ^ 3, 2, 0, 0x55, 0x55};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(writer.bytes, expected);

    // What the writer writes, the reader reads back.
    const Bytes written = writer.bytes;
    EXPECT_EQ(walk(Bytes(written.begin() + 1, written.end())),
              (std::vector<Seen>{{H, 17, 0}, {B, 3, 0xFF}, {N, 0, 0x55}}));
}

TEST(TapeWriter, RefusesPayloadsNoLengthWordHolds) {
    Writer writer;
    DataBlockWrite data;
    EXPECT_FALSE(start_data_block(writer, data, 0xFF, kMaxPayload + 1));
    ASSERT_TRUE(write_data_block(writer, 0xFF, Bytes(kMaxPayload, 1)));
    ASSERT_EQ(writer.bytes.size(), kMaxPayload + 4);
    EXPECT_EQ(writer.bytes[0], 0xFF);
    EXPECT_EQ(writer.bytes[1], 0xFF);
}

// The one-call file writer and the frame around pieces written elsewhere must give exactly the
// blocks the block writers give, whether the payload comes in neighbouring pieces, scattered
// ones, many of them, or none.
TEST(TapeWriter, WholeFileInOneCallMatchesTheBlockWriters) {
    Bytes memory(70000);
    for (std::size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    }
    using Piece = std::span<const std::uint8_t>;
    const auto at = [&](std::size_t offset, std::size_t size) {
        return Piece(memory.data() + offset, size);
    };
    std::vector<Piece> many;
    for (std::size_t i = 0; i < 3000; ++i) {
        many.push_back(at((i * 40) % 60000, 20)); // no two of them touch
    }
    TapeHeader header;
    header.type = 3;
    header.name = {'s', 'e', 'c', 't', 'o', 'r', 's', ' ', ' ', ' '};
    header.data_length = 1234;
    const std::vector<std::vector<Piece>> cases{
        {at(0, 512), at(512, 512), at(1024, 100)},
        {at(5000, 512), at(0, 512), at(9000, 3)},
        many,
        {},
        {at(0, 0), at(10, 5)},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        for (const bool with_header : {true, false}) {
            SCOPED_TRACE("case " + std::to_string(c) + (with_header ? " with header" : ""));
            Writer expected;
            if (with_header) {
                write_header_block(expected, header);
            }
            DataBlockWrite data;
            std::size_t total = 0;
            for (const Piece piece : cases[c]) {
                total += piece.size();
            }
            ASSERT_TRUE(start_data_block(expected, data, 0x42, total));
            for (const Piece piece : cases[c]) {
                ASSERT_TRUE(write_data_piece(expected, data, piece));
            }
            ASSERT_TRUE(end_data_block(expected, data));

            const std::optional<TapeHeader> maybe_header =
                with_header ? std::optional<TapeHeader>(header) : std::nullopt;
            Writer writer;
            ASSERT_TRUE(write_tape_file(writer, maybe_header, 0x42, cases[c]));
            EXPECT_EQ(writer.bytes, expected.bytes);

            const std::optional<FileFrame> frame = frame_tape_file(maybe_header, 0x42, cases[c]);
            ASSERT_TRUE(frame);
            Bytes framed(frame->head_bytes().begin(), frame->head_bytes().end());
            for (const Piece piece : cases[c]) {
                framed.insert(framed.end(), piece.begin(), piece.end());
            }
            framed.push_back(frame->checksum);
            EXPECT_EQ(framed, expected.bytes);
        }
    }

    Writer writer;
    const std::vector<Piece> too_long{at(0, 60000), at(0, 5534)};
    EXPECT_FALSE(write_tape_file(writer, header, 0xFF, too_long));
    EXPECT_FALSE(frame_tape_file(header, 0xFF, too_long));
    EXPECT_TRUE(writer.bytes.empty()) << "nothing written";
}

// Where a tape stops being a run of whole blocks: a tape is appended to only up to there.
TEST(WholeBlocksEnd, FindsWhereTheBlocksStopFittingTheTape) {
    const Bytes two = join({block(0xFF, {1, 2, 3}), block(0x00, {})});
    const Bytes cut(two.begin(), two.end() - 1);
    Bytes long_word = block(0xFF, {1, 2, 3});
    long_word[0] = 6; // announces one byte more than the tape holds
    const struct {
        const char* what;
        Bytes tape;
        std::size_t end;
    } cases[] = {
        {"empty", {}, 0},
        {"two whole blocks", two, two.size()},
        {"wrong checksum still whole", join({two, Bytes{2, 0, 0xFF, 0x00}}), two.size() + 4},
        {"zero-length block", join({two, Bytes{0, 0}}), two.size() + 2},
        {"last block cut", cut, 7},
        {"length word beyond the end", long_word, 0},
        {"one stray byte", join({two, Bytes{9}}), two.size()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole_blocks_end(c.tape), c.end) << c.what;
    }
}

} // namespace
} // namespace reel::tape
