// A file added to an MB-02 image stores its bytes as the writers always did: a file from a tape
// as the converters stored it, the byte after its data included, and a host file as reeldisk
// stores it, with the rest of its last sector cleared.

#include "mb02/image.hpp"
#include "mb02/store.hpp"
#include "mb02/tape_files.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace reel::formats {
namespace {

constexpr std::uint8_t kDirectory = 3;
constexpr std::uint8_t kOldBytes = 0xAA;

// A converter's image with a directory, whose free sectors still hold a deleted file's bytes.
mb02::Store dirty_image() {
    mb02::Store store;
    mb02::new_image(store, mb02::kReelkitGeometry, 1);
    mb02::create_directory(store, kDirectory, mb02::Name{'T', 'A', 'P', 'E'});
    for (std::uint32_t sector = 1; sector < store.image.sector_count(); ++sector) {
        if (mb02::fat_is_free(mb02::fat_get(store, sector))) {
            const auto bytes = store.image.sector(sector);
            std::fill(bytes.begin(), bytes.end(), kOldBytes);
        }
    }
    return store;
}

tape::TapeHeader code_header(std::uint16_t length) {
    tape::TapeHeader header;
    header.type = 3;
    header.name = {'G', 'A', 'M', 'E', ' ', ' ', ' ', ' ', ' ', ' '};
    header.data_length = length;
    header.param1 = 32768;
    header.param2 = 32768;
    return header;
}

struct TapeCase {
    std::uint16_t length;  // as the header says
    std::size_t tape_left; // tape bytes from the payload on: fewer than the length cut it short
};

class StoredFromTape : public testing::TestWithParam<TapeCase> {};

TEST_P(StoredFromTape, AddWithTheByteAfterStoresAsTheConvertersDid) {
    const TapeCase c = GetParam();
    std::vector<std::uint8_t> rest(c.tape_left);
    for (std::size_t i = 0; i < rest.size(); ++i) {
        rest[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    tape::TapeBlock block;
    block.flag = 0xFF;
    block.length = static_cast<std::uint16_t>(c.length + 2);
    block.kind = tape::BlockKind::body;

    mb02::Store walked = dirty_image();
    const ByteBuffer before(walked.image.bytes);
    // The entry and chain the converters made before they stored through the interface.
    mb02::Mb02DirEntry made = mb02::tape_file_entry(code_header(c.length));
    made.flag = block.flag;
    made.first_sector = static_cast<std::uint16_t>(mb02::find_data_sector(walked, 0));
    ASSERT_TRUE(mb02::add_entry(walked, kDirectory, made));
    ASSERT_TRUE(mb02::store_file_data(walked, made, rest));
    mb02::seal_fat(walked);

    ByteBuffer copy(before);
    Opened opened = mb02::kDiskFormat.open(std::move(copy));
    ASSERT_EQ(opened.verdict, Opening::usable);
    NewEntry entry;
    entry.directory = kDirectory;
    entry.name = FileName::padded(code_header(c.length).name, kTapeNames);
    entry.file.header = code_header(c.length);
    entry.file.flag = 0xFF;
    entry.from_tape = NewEntry::FromTape{rest, c.length};
    ASSERT_EQ(opened.image->add(entry), AddResult::ok);
    const auto added = opened.image->finish();
    EXPECT_TRUE(std::equal(added.begin(), added.end(), walked.image.bytes.begin(),
                           walked.image.bytes.end()));
}

INSTANTIATE_TEST_SUITE_P(Lengths, StoredFromTape,
                         testing::Values(TapeCase{700, 800},    // the checksum fits the sector
                                         TapeCase{1024, 1100},  // no room after a whole sector
                                         TapeCase{1500, 1501},  // the checksum ends the tape
                                         TapeCase{1500, 900})); // the tape ends in the data

TEST(StoredFromHost, AddWithoutTheByteAfterClearsTheRestOfTheLastSector) {
    mb02::Store store = dirty_image();
    Opened opened = mb02::kDiskFormat.open(ByteBuffer(store.image.bytes));
    ASSERT_EQ(opened.verdict, Opening::usable);
    NewEntry entry;
    entry.directory = kDirectory;
    entry.name = FileName::padded(code_header(1500).name, kTapeNames);
    entry.file.header = code_header(1500);
    entry.file.flag = 0xFF;
    entry.file.data.resize(1500, 0x11);
    ASSERT_EQ(opened.image->add(entry), AddResult::ok);
    const ReadResult read = opened.image->read(opened.image->entries(kDirectory).front());
    ASSERT_EQ(read.places.size(), 2u);
    const auto last = opened.image->finish().subspan(
        std::size_t{read.places.back()} * mb02::kSectorSize, mb02::kSectorSize);
    EXPECT_TRUE(std::all_of(last.begin() + 476, last.end(), [](auto b) { return b == 0; }));
    EXPECT_EQ(last[475], 0x11);
}

} // namespace
} // namespace reel::formats
