// What every writable disk format of the registry does, asked through the disk image interface
// only: a format joins these tests by having its row.

#include "formats/registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace reel::formats {
namespace {

// A writable format and a geometry its images are made in: none (the format's usual one) for
// every row, and the geometries that differ in what a writer must get right: D80 disks of one
// side and of 40 tracks (a D40's) or 94, MB-02 disks of reelvault's geometry, of a FAT of one
// sector, and of the most sectors the FAT can chain.
struct Made {
    const Format* row;
    std::optional<DiskGeometry> geometry;
};

void PrintTo(const Made& made, std::ostream* out) {
    *out << made.row->name;
    if (made.geometry) {
        *out << ' ' << made.geometry->tracks << 'x' << made.geometry->sectors_per_track << 'x'
             << made.geometry->sides;
    }
}

std::vector<Made> writable_disks() {
    const std::vector<std::pair<std::string_view, DiskGeometry>> geometries = {
        {"d80", {40, 9, 1}},   {"d80", {40, 9, 2}},  {"d80", {80, 9, 1}},    {"d80", {94, 9, 2}},
        {"mb02", {127, 8, 2}}, {"mb02", {40, 5, 2}}, {"mb02", {256, 32, 2}},
    };
    std::vector<Made> made;
    for (const Format& row : all_formats()) {
        if (row.disk != nullptr && row.disk->capabilities().writable) {
            made.push_back({&row, std::nullopt});
            for (const auto& [name, geometry] : geometries) {
                if (name == row.name) {
                    made.push_back({&row, geometry});
                }
            }
        }
    }
    return made;
}

ByteBuffer pattern(std::size_t length, std::uint8_t seed) {
    ByteBuffer bytes;
    bytes.resize(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 251);
    }
    return bytes;
}

FileName name_of(const std::string& text, NameForm form) {
    return FileName::padded(std::vector<std::uint8_t>(text.begin(), text.end()), form);
}

std::vector<std::uint8_t> trimmed(const FileName& name) {
    const auto bytes = name.trimmed();
    return {bytes.begin(), bytes.end()};
}

class DiskConformance : public testing::TestWithParam<Made> {
protected:
    void SetUp() override {
        NewImage asked;
        if (const auto& geometry = GetParam().geometry) {
            asked.tracks = geometry->tracks;
            asked.sectors_per_track = geometry->sectors_per_track;
            asked.sides = geometry->sides;
        }
        image_ = format().create(asked);
        ASSERT_NE(image_, nullptr);
        can_ = image_->capabilities();
        ASSERT_TRUE(can_.writable);
        if (can_.directories) {
            ASSERT_TRUE(image_->make_directory(kDirectory, name_of("FILES", can_.labels)));
        }
    }

    const DiskFormat& format() const { return *GetParam().row->disk; }
    int directory() const { return can_.directories ? kDirectory : -1; }

    // A CODE file with a tape header, as reeldisk and the converters store one.
    NewEntry code_file(const FileName& name, ByteBuffer data) const {
        NewEntry entry;
        entry.directory = directory();
        entry.name = name;
        tape::TapeHeader header;
        header.type = 3;
        std::copy(name.bytes.begin(), name.bytes.end(), header.name.begin());
        header.data_length = static_cast<std::uint16_t>(data.size());
        header.param1 = 32768;
        header.param2 = 32768;
        entry.file.header = header;
        entry.file.flag = 0xFF;
        entry.file.data = std::move(data);
        return entry;
    }
    NewEntry code_file(const std::string& name, std::size_t length, std::uint8_t seed) const {
        return code_file(name_of(name, can_.names), pattern(length, seed));
    }

    // The image as its file holds it, opened again: sound.
    std::unique_ptr<DiskImage> reopened() {
        const auto bytes = image_->finish();
        EXPECT_EQ(image_->damage({std::nullopt, true}), std::vector<std::string>{});
        ByteBuffer copy;
        copy.assign(bytes.begin(), bytes.end());
        Opened opened = format().open(std::move(copy));
        EXPECT_EQ(opened.verdict, Opening::usable);
        return std::move(opened.image);
    }

    const Entry* named(const std::vector<Entry>& entries, const std::string& name) const {
        const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) {
            return trimmed(e.name) == std::vector<std::uint8_t>(name.begin(), name.end());
        });
        return found == entries.end() ? nullptr : &*found;
    }

    // "F12": the name of the 13th file a test adds.
    std::string numbered(std::size_t n) {
        std::string name = std::to_string(n);
        name.insert(name.begin(), 'F');
        return name;
    }

    // Adds `entry` again and again until the image refuses it; the refusal.
    AddResult add_until_refused(NewEntry entry, std::size_t& stored) {
        stored = 0;
        for (;;) {
            entry.name = name_of(numbered(stored), can_.names);
            const AddResult result = image_->add(entry);
            if (result != AddResult::ok) {
                return result;
            }
            ++stored;
        }
    }

    static constexpr int kDirectory = 1;
    std::unique_ptr<DiskImage> image_;
    Capabilities can_;
};

TEST_P(DiskConformance, PutGetRemoveLeavesASoundImageAndFreesThePlaces) {
    ASSERT_EQ(image_->add(code_file("KEEP", 700, 1)), AddResult::ok);
    ASSERT_EQ(image_->add(code_file("GAME", 3000, 2)), AddResult::ok);

    std::unique_ptr<DiskImage> disk = reopened();
    ASSERT_NE(disk, nullptr);
    const std::vector<Entry> entries = disk->entries(std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    const Entry* game = named(entries, "GAME");
    ASSERT_NE(game, nullptr);
    EXPECT_EQ(game->length, 3000u);
    EXPECT_EQ(game->directory, directory());
    const ReadResult read = disk->read(*game);
    ASSERT_EQ(read.status, ReadStatus::ok) << read.why;
    EXPECT_EQ(read.file.data, pattern(3000, 2));
    ASSERT_TRUE(read.file.header.has_value());
    EXPECT_EQ(read.file.header->type, 3);
    EXPECT_EQ(read.file.header->param1, 32768);
    EXPECT_EQ(read.file.flag, std::optional<std::uint8_t>(0xFF));
    ASSERT_FALSE(read.places.empty());

    disk->remove(*game);
    disk->finish();
    EXPECT_TRUE(disk->damage({std::nullopt, true}).empty());
    ASSERT_EQ(disk->entries(std::nullopt).size(), 1u);
    EXPECT_EQ(disk->read(*named(disk->entries(std::nullopt), "KEEP")).file.data, pattern(700, 1));
    // A file of the same length takes the places the removed one left.
    ASSERT_EQ(disk->add(code_file("AGAIN", 3000, 3)), AddResult::ok);
    const ReadResult again = disk->read(*named(disk->entries(std::nullopt), "AGAIN"));
    EXPECT_EQ(again.places, read.places);
    EXPECT_EQ(again.file.data, pattern(3000, 3));
    disk->finish();
    EXPECT_TRUE(disk->damage({std::nullopt, true}).empty());
}

TEST_P(DiskConformance, AFullDiskRefusesTheFileThatDoesNotFitAndKeepsTheOthers) {
    std::size_t stored = 0;
    const AddResult result = add_until_refused(code_file("F", can_.largest_file, 4), stored);
    EXPECT_TRUE(result == AddResult::disk_full || result == AddResult::table_full)
        << static_cast<int>(result);
    ASSERT_GT(stored, 0u);
    // Every file stored before is whole.
    for (const Entry& entry : image_->entries(std::nullopt)) {
        if (entry.name.trimmed().size() > 0 && entry.length == can_.largest_file &&
            trimmed(entry.name) != trimmed(name_of(numbered(stored), can_.names))) {
            EXPECT_EQ(image_->read(entry).file.data, pattern(can_.largest_file, 4));
        }
    }
}

TEST_P(DiskConformance, AFullDirectoryRefusesTheEntryWithRoomLeftOnTheDisk) {
    std::size_t stored = 0;
    const AddResult result = add_until_refused(code_file("F", 0, 0), stored);
    if (can_.directories) {
        // A directory that grows is full when the disk has no room left for it to grow.
        EXPECT_TRUE(result == AddResult::directory_full) << static_cast<int>(result);
    } else {
        EXPECT_EQ(result, AddResult::directory_full);
        // The data of a file still fits: only the directory is full.
        EXPECT_EQ(image_->add(code_file("F", 0, 0)), AddResult::directory_full);
    }
    EXPECT_EQ(image_->entries(directory()).size(), stored);
    image_->finish();
    EXPECT_TRUE(image_->damage({std::nullopt, true}).empty());
}

TEST_P(DiskConformance, ADamagedImageIsFoundDamaged) {
    // An entry that names places its allocation calls free: the file's entry put back after the
    // format removed it.
    ASSERT_EQ(image_->add(code_file("GONE", 2000, 5)), AddResult::ok);
    const Entry gone = image_->entries(std::nullopt).front();
    const auto with = image_->finish();
    const std::vector<std::uint8_t> before(with.begin(), with.end());
    image_->remove(gone);
    const auto without = image_->finish();
    ByteBuffer damaged;
    damaged.assign(without.begin(), without.end());
    for (std::size_t i = gone.offset; i < gone.offset + 32; ++i) {
        damaged[i] = before[i];
    }
    const auto found = format().damage(damaged, damaged.size(), {std::nullopt, true});
    EXPECT_FALSE(found.empty());
    Opened opened = format().open(std::move(damaged));
    if (opened.verdict == Opening::usable) {
        EXPECT_EQ(opened.image->damage({std::nullopt, true}), found);
    } else {
        EXPECT_EQ(opened.verdict, Opening::damaged);
    }
}

TEST_P(DiskConformance, NamesAtTheirLengthLimitAreKeptWhole) {
    const std::string full(can_.names.length, 'N');
    std::string other = full;
    other.back() = 'M';
    ASSERT_EQ(image_->add(code_file(full, 10, 6)), AddResult::ok);
    ASSERT_EQ(image_->add(code_file("SHORT", 10, 7)), AddResult::ok);
    const std::vector<Entry> added = image_->entries(std::nullopt);
    const Entry* shorter = named(added, "SHORT");
    ASSERT_NE(shorter, nullptr);
    image_->rename(*shorter, name_of(other, can_.names));
    const std::string label(can_.labels.length, 'L');
    image_->set_label(name_of(label, can_.labels));

    std::unique_ptr<DiskImage> disk = reopened();
    ASSERT_NE(disk, nullptr);
    const std::vector<Entry> entries = disk->entries(std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_NE(named(entries, full), nullptr);
    ASSERT_NE(named(entries, other), nullptr);
    EXPECT_EQ(disk->read(*named(entries, full)).file.data, pattern(10, 6));
    EXPECT_EQ(disk->read(*named(entries, other)).file.data, pattern(10, 7));
    EXPECT_EQ(trimmed(disk->label()), std::vector<std::uint8_t>(label.begin(), label.end()));
    EXPECT_TRUE(disk->damage({std::nullopt, true}).empty());
}

TEST_P(DiskConformance, LengthsUpToTheFormatsLimitAreStoredAndLongerOnesRefused) {
    const auto before = image_->finish();
    const std::vector<std::uint8_t> untouched(before.begin(), before.end());
    EXPECT_EQ(image_->add(code_file("LONG", can_.largest_file + 1, 8)), AddResult::too_long);
    const auto after = image_->finish();
    EXPECT_TRUE(std::equal(after.begin(), after.end(), untouched.begin(), untouched.end()));

    ASSERT_EQ(image_->add(code_file("LONGEST", can_.largest_file, 9)), AddResult::ok);
    std::unique_ptr<DiskImage> disk = reopened();
    ASSERT_NE(disk, nullptr);
    const std::vector<Entry> entries = disk->entries(std::nullopt);
    const Entry* longest = named(entries, "LONGEST");
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(longest->length, can_.largest_file);
    EXPECT_EQ(disk->read(*longest).file.data, pattern(can_.largest_file, 9));
    EXPECT_TRUE(disk->damage({std::nullopt, true}).empty());
}

TEST_P(DiskConformance, ANewImageHasAllItsRoomFreeAndAGeometryItCannotHaveIsRefused) {
    // Everything but what the format's own structures take is free, and a full disk has none.
    const auto free = image_->free_bytes();
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_LT(*free, image_->bytes().size());
    std::size_t stored = 0;
    add_until_refused(code_file("F", can_.largest_file, 4), stored);
    add_until_refused(code_file("F", 1, 4), stored);
    EXPECT_EQ(image_->free_bytes(), std::optional<std::uint64_t>(0));

    const DiskGeometry none{0, 0, 0};
    EXPECT_NE(format().geometry_refusal(none), "");
    NewImage asked;
    asked.tracks = 0;
    EXPECT_EQ(format().create(asked), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Registry, DiskConformance, testing::ValuesIn(writable_disks()),
                         [](const testing::TestParamInfo<Made>& info) {
                             std::ostringstream name;
                             name << info.param.row->name;
                             if (const auto& g = info.param.geometry) {
                                 name << '_' << g->tracks << 'x' << g->sectors_per_track << 'x'
                                      << g->sides;
                             }
                             return name.str();
                         });

} // namespace
} // namespace reel::formats
