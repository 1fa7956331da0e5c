// Tests: reelinfo's text output.

#include "formats/report.hpp"
#include "tape/header_text.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>

#include <vector>

namespace reel::formats {
namespace {

using tape::spectrum_text;

std::string text(std::vector<std::uint8_t> bytes) {
    return spectrum_text(bytes);
}

TEST(SpectrumText, ShowsTheSpectrumsOwnCharacters) {
    EXPECT_EQ(text({'a', ' ', 'Z', '~', 0x5E, 0x60, 0x7F}), "a Z~↑£©");
    // Each graphic's bits light a quarter: 1 top right, 2 top left, 4 bottom right, 8 bottom
    // left.
    std::vector<std::uint8_t> graphics;
    for (std::uint8_t c = 0x80; c <= 0x8F; ++c) {
        graphics.push_back(c);
    }
    EXPECT_EQ(spectrum_text(graphics), " ▝▘▀▗▐▚▜▖▞▌▛▄▟▙█");
    // Control codes, user graphics and keyword tokens are shown as their bytes, and a backslash
    // is doubled so that no name can pass for an escape.
    EXPECT_EQ(text({0x00, 0x0D, 0x1F, 0x90, 0xA4, 0xA5, 0xFF}),
              "\\x00\\x0D\\x1F\\x90\\xA4\\xA5\\xFF");
    EXPECT_EQ(text({'a', 0x5C, 'x', '4', '1'}), "a\\\\x41");
}

TEST(DosDateTime, FieldsOutOfRangeShowInHex) {
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return dos_date_time(static_cast<std::uint16_t>(h << 11 | mi << 5 | s / 2),
                             static_cast<std::uint16_t>((y - 1980) << 9 | mo << 5 | d));
    };
    EXPECT_EQ(at(1992, 6, 30, 23, 59, 58), "1992-06-30 23:59:58");
    EXPECT_EQ(at(1980, 1, 1, 0, 0, 0), "1980-01-01 00:00:00");
    EXPECT_EQ(at(2107, 12, 31, 0, 0, 0), "2107-12-31 00:00:00");
    EXPECT_EQ(at(2000, 2, 29, 1, 2, 4), "2000-02-29 01:02:04");
    EXPECT_EQ(at(1999, 2, 29, 1, 2, 4), "1999-02-0x1D 01:02:04");
    EXPECT_EQ(at(1990, 0, 0, 24, 60, 62), "1990-0x00-0x00 0x18:0x3C:0x3E");
    EXPECT_EQ(at(1990, 13, 31, 12, 0, 0), "1990-0x0D-31 12:00:00");
}

TEST(ValidUtf8, ReplacesEveryByteOutsideAValidSequence) {
    EXPECT_EQ(valid_utf8("tapes/ü€😀.tap"), "tapes/ü€😀.tap");
    EXPECT_EQ(valid_utf8("a\xFF"
                         "b"),
              "a\uFFFDb");
    // A lone continuation byte, a cut sequence, an overlong form and a surrogate.
    EXPECT_EQ(valid_utf8("\x80"), "\uFFFD");
    EXPECT_EQ(valid_utf8("\xE2\x82"), "\uFFFD\uFFFD");
    EXPECT_EQ(valid_utf8("\xC0\xAF"), "\uFFFD\uFFFD");
    EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(valid_utf8("\xF4\x90\x80\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD");
}

// Bytes that are not UTF-8 come out as U+FFFD, one for each longest start of a sequence that
// breaks off (the Unicode standard's advice), as a standard serializer replaces them.
TEST(JsonWriter, TextThatIsNotUtf8IsReplacedAsAStandardSerializerReplacesIt) {
    for (const std::string text :
         {"plain", "\xC2\xA3 \xE2\x96\x9D", "\xFF", "a\xC3",
          "\xE2\x82"
          "A",
          "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xC0\xAF",
          "\x80\x80x", "q\"b\\\n\t\x01\x1F\x7F"}) {
        std::ostringstream out;
        {
            JsonWriter json(out);
            json.value(text);
        }
        EXPECT_EQ(out.str(), nlohmann::json(text).dump(-1, ' ', false,
                                                       nlohmann::json::error_handler_t::replace))
            << text;
    }
}

} // namespace
} // namespace reel::formats
