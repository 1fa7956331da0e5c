// What each kind of directory entry becomes on tape.

#include "mb02/tape_files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace reel::mb02 {
namespace {

// Checks how the encoded bytes of a directory entry turn into the header and body blocks of a tape
// file. A plain code file's entry serves as the baseline; most cases change a field or two in a
// fresh copy of it, encode the copy and hand the bytes to entry_tape_file or display_name. As
// nothing carries over from case to case, a failure points to the fields that case changed.
Mb02DirEntry tape_file() {
    Mb02DirEntry entry;
    entry.kind = kEntryTapeFile;
    entry.type = 3;
    // Padded with spaces to ten characters, because the copy below writes just as many bytes as
    // the string holds.
    const std::string name = "code      ";
    std::copy(name.begin(), name.end(), entry.name.begin());
    entry.data_length = 1500;
    entry.param1 = 0x8000;
    entry.param2 = 0x1234;
    // This address means that the entry has no load address of its own, so param1 reaches the
    // header as stored.
    entry.address = kTapeFileAddress;
    entry.file_length = 1500;
    entry.flag = 0xFF;
    entry.first_sector = 130;
    return entry;
}

// The change works on named fields before encoding, so a case needs no byte offsets; the result is
// the encoded form that entry_tape_file reads.
template <typename Change> std::array<std::uint8_t, kEntrySize> with(Change change) {
    Mb02DirEntry entry = tape_file();
    change(entry);
    return encode_entry(entry);
}

TEST(EntryTapeFile, TapeFilesKeepTheirHeaderBytesAndFlag) {
    const EntryTapeFile blocks = entry_tape_file(encode_entry(tape_file()));
    EXPECT_EQ(blocks.fate, EntryFate::file);
    // Stops the test here if there is no header, since the lines below dereference it.
    ASSERT_TRUE(blocks.file.header.has_value());
    EXPECT_EQ(blocks.file.header->type, 3);
    EXPECT_EQ(std::string(blocks.file.header->name.begin(), blocks.file.header->name.end()),
              "code      ");
    EXPECT_EQ(blocks.file.header->data_length, 1500);
    EXPECT_EQ(blocks.file.header->param1, 0x8000);
    EXPECT_EQ(blocks.file.header->param2, 0x1234);
    EXPECT_EQ(blocks.file.flag, 0xFF);
    EXPECT_EQ(blocks.length, 1500u);
    EXPECT_EQ(blocks.first_sector, 130u);
}

TEST(EntryTapeFile, LoadAddressOfCodeFilesBecomesParameterOne) {
    // Only type 3 with an address other than kTapeFileAddress has its param1 replaced: 0x6000
    // there gives 0x6000, while type 0 with the same address keeps 0x8000. Address 0 counts as a
    // real address, not as a missing one.
    const struct {
        const char* what;
        std::uint8_t type;
        std::uint16_t address;
        std::uint16_t param1;
    } cases[] = {
        {"code from a raw binary", 3, 0x6000, 0x6000},
        {"code from a raw binary at 0", 3, 0x0000, 0x0000},
        {"code from tape", 3, kTapeFileAddress, 0x8000},
        {"program with an address", 0, 0x6000, 0x8000},
        {"bytes type 4", 4, 0x6000, 0x8000},
    };
    for (const auto& c : cases) {
        const EntryTapeFile blocks = entry_tape_file(with([&](Mb02DirEntry& e) {
            e.type = c.type;
            e.address = c.address;
        }));
        ASSERT_TRUE(blocks.file.header.has_value()) << c.what;
        EXPECT_EQ(blocks.file.header->param1, c.param1) << c.what;
        EXPECT_EQ(blocks.file.header->param2, 0x1234) << c.what;
    }
}

TEST(EntryTapeFile, KindsSayWhichBlocksAnEntryGives) {
    // Within 0x80 to 0xB0, bit 0x10 gives the header and bit 0x20 the body, so 0x90 is a header
    // alone and 0xA0 a body alone. Kinds below 0x80 give nothing even with both bits set, as 0x30
    // shows. The other kinds listed are skipped, a fate that comes with a reason in why.
    const struct {
        std::uint8_t kind;
        EntryFate fate;
        bool header;
        bool body;
    } cases[] = {
        {0xB0, EntryFate::file, true, true},      {0x90, EntryFate::file, true, false},
        {0xA0, EntryFate::file, false, true},     {0x80, EntryFate::none, false, false},
        {0x00, EntryFate::none, false, false},    {0x30, EntryFate::none, false, false},
        {0x7F, EntryFate::none, false, false},    {0xC0, EntryFate::skipped, false, false},
        {0xF0, EntryFate::skipped, false, false}, {0x81, EntryFate::skipped, false, false},
        {0xE5, EntryFate::skipped, false, false},
    };
    for (const auto& c : cases) {
        const EntryTapeFile blocks =
            entry_tape_file(with([&](Mb02DirEntry& e) { e.kind = c.kind; }));
        EXPECT_EQ(blocks.fate, c.fate) << int(c.kind);
        EXPECT_EQ(blocks.file.header.has_value(), c.header) << int(c.kind);
        EXPECT_EQ(blocks.file.has_data(), c.body) << int(c.kind);
    }
    EXPECT_EQ(entry_tape_file(with([](Mb02DirEntry& e) { e.kind = 0xC0; })).why,
              "entry kind 0xC0 is not a tape file");
}

TEST(EntryTapeFile, BodiesLongerThanOneTapeBlockAreSkipped) {
    // A tape block's length is a 16-bit word that also counts the flag and checksum bytes: 65533 +
    // 2 = 65535 still fits, 65534 + 2 does not.
    const struct {
        std::uint8_t kind;
        std::uint32_t length;
        EntryFate fate;
    } cases[] = {
        {0xB0, 65533, EntryFate::file}, {0xB0, 65534, EntryFate::skipped},
        {0xA0, 65533, EntryFate::file}, {0xA0, 0xFFFFFFFF, EntryFate::skipped},
        {0x90, 70000, EntryFate::file}, // no body: its length is only shown
    };
    for (const auto& c : cases) {
        const EntryTapeFile blocks = entry_tape_file(with([&](Mb02DirEntry& e) {
            e.kind = c.kind;
            e.file_length = c.length;
        }));
        EXPECT_EQ(blocks.fate, c.fate) << c.length;
    }
    EXPECT_EQ(entry_tape_file(with([](Mb02DirEntry& e) { e.file_length = 70000; })).why,
              "70000 bytes do not fit one tape block");
}

TEST(EntryTapeFile, DateBytesAndFirstSectorFlagBitsAreIgnored) {
    auto bytes = encode_entry(tape_file());
    bytes[1] = 0x12, bytes[2] = 0x34, bytes[3] = 0x56, bytes[4] = 0x78, bytes[29] = 0x40;
    // Were these two bits taken as part of the sector number, 130 (0x0082) would read as 0xC082,
    // or 49282.
    bytes[31] |= 0xC0;
    const EntryTapeFile blocks = entry_tape_file(bytes);
    EXPECT_EQ(blocks.fate, EntryFate::file);
    EXPECT_EQ(blocks.first_sector, 130u);
    EXPECT_EQ(tape::header_bytes(*blocks.file.header),
              tape::header_bytes(*entry_tape_file(encode_entry(tape_file())).file.header));
}

TEST(EntryTapeFile, DisplayNamesDropTrailingSpacesAndZeros) {
    // The explicit lengths keep the zeros inside the literals, which would otherwise end the
    // string. Only the run of spaces and zeros at the end goes, in whatever mix; those between
    // letters stay, as in "a b\0c".
    const struct {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"code      ", "code"},
        {std::string("ab\0 \0\0\0\0\0\0", 10), "ab"},
        {std::string("a b\0c     ", 10), std::string("a b\0c", 5)},
        {"ABCDEFGHIJ", "ABCDEFGHIJ"},
        {std::string(10, ' '), ""},
    };
    for (const auto& c : cases) {
        // Each stored name is ten bytes long, so nothing of the baseline's name is left behind.
        const auto bytes = with(
            [&](Mb02DirEntry& e) { std::copy(c.stored.begin(), c.stored.end(), e.name.begin()); });
        EXPECT_EQ(display_name(bytes), c.shown);
    }
}

} // namespace
} // namespace reel::mb02
