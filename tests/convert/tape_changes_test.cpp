// What a conversion changes comes from the disk row it goes to: a format that is neither MB-02
// nor D80 gets its own warnings from its stored_as, with nothing in convert/ naming it.

#include "convert/tape_changes.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace reel::convert {
namespace {

using test::concat;
using test::tap_block;
using test::tap_file;
using test::tap_header;

// A disk that gives every header back as type 0 and its name in capitals, every data block
// with flag 0x42, and names all files of a type alike.
class CapitalDisk final : public formats::DiskFormat {
public:
    formats::Capabilities capabilities() const override { return {}; }
    std::size_t largest_image() const override { return 0; }
    formats::Opened open(ByteBuffer) const override { return {}; }
    std::unique_ptr<formats::DiskImage> create(const formats::NewImage&) const override {
        return nullptr;
    }
    std::vector<std::string> damage(std::span<const std::uint8_t>, std::size_t,
                                    const formats::WriteScope&) const override {
        return {};
    }
    formats::StoredAs stored_as(const formats::SpectrumFile& file, std::size_t) const override {
        formats::StoredAs stored;
        stored.back = file;
        stored.back.flag = 0x42;
        if (file.header) {
            stored.key = formats::FileKey{file.header->type, {'F', 'I', 'L', 'E'}};
            stored.back.header->type = 0;
            for (std::uint8_t& c : stored.back.header->name) {
                c = static_cast<std::uint8_t>(std::toupper(c));
            }
        }
        return stored;
    }
};

const CapitalDisk kCapitalDisk;
const formats::Format kCapitalRow{
    formats::FormatId::d80, "caps", "CAPS", "a CAPS disk image", true, nullptr, nullptr, nullptr,
    &kCapitalDisk};

std::vector<std::string> texts(std::span<const std::uint8_t> tape, const formats::Format& disk,
                               const std::vector<FileKey>& on_disk = {}) {
    std::vector<std::string> lines;
    for (const TapeChange& change : tape_changes(tape, disk, on_disk)) {
        lines.push_back(change_text(change, tap_block_name));
    }
    return lines;
}

TEST(TapeChanges, TheDiskRowSaysWhatItGivesBack) {
    const test::Bytes tape = concat({tap_file(3, "upper", {1, 2}), tap_file(3, "CODE", {3}),
                                     tap_block(0x42, {4}), tap_file(0, "basic", {5})});
    EXPECT_EQ(texts(tape, kCapitalRow),
              (std::vector<std::string>{
                  "block 1: a header of type 3, which a CAPS disk gives back as type 0",
                  "block 1: a CAPS disk gives back its name as \"UPPER\"",
                  "block 1: the data block of its file has the flag 0xFF, which a CAPS disk "
                  "gives back as 0x42",
                  "block 3: a header of type 3, which a CAPS disk gives back as type 0",
                  "block 3: the data block of its file has the flag 0xFF, which a CAPS disk "
                  "gives back as 0x42",
                  "block 3: the file \"FILE\" has the type and name of block 1's; a directory "
                  "keeps both",
                  "block 6: a CAPS disk gives back its name as \"BASIC\"",
                  "block 6: the data block of its file has the flag 0xFF, which a CAPS disk "
                  "gives back as 0x42",
              }));
    // The same tape on an MB-02 disk, which keeps every field and tells names apart.
    EXPECT_TRUE(texts(tape, formats::format(formats::FormatId::mb02)).empty());
}

TEST(TapeChanges, KeysTheDirectoryHoldsAreDuplicatesOfTheFirstFile) {
    const test::Bytes tape = concat({tap_header(0, "prog", 1), tap_block(0xFF, {9})});
    const formats::Format& mb02 = formats::format(formats::FormatId::mb02);
    const FileKey prog{0, {'p', 'r', 'o', 'g', ' ', ' ', ' ', ' ', ' ', ' '}};
    EXPECT_EQ(texts(tape, mb02, {prog}),
              (std::vector<std::string>{"block 1: the directory already holds a file of its type "
                                        "and name \"prog\"; both are kept"}));
    EXPECT_TRUE(texts(tape, mb02, {FileKey{3, prog.name}}).empty());
}

} // namespace
} // namespace reel::convert
