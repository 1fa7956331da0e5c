#pragma once
// Shared by the rawpack tests: running rawpack in process, reading image fields, building
// fixture images.

#include "mb02/check.hpp"
#include "mb02/layout.hpp"
#include "programs/rawpack/image.hpp"
#include "programs/rawpack/rawpack.hpp"
#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace reel::test {

using namespace reel::mb02;

struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

inline Outcome rawpack(std::vector<std::string> args) {
    args.insert(args.begin(), "rawpack");
    std::istringstream in;
    std::ostringstream out, err;
    Outcome outcome;
    outcome.code = run_rawpack(args, {in, out, err}, os_file_system());
    outcome.out = out.str();
    outcome.err = err.str();
    return outcome;
}

inline std::uint16_t word_at(const Bytes& image, std::size_t offset) {
    return static_cast<std::uint16_t>(image.at(offset) | (image.at(offset + 1) << 8));
}

inline void set_word(Bytes& image, std::size_t offset, std::uint16_t value) {
    image.at(offset) = static_cast<std::uint8_t>(value);
    image.at(offset + 1) = static_cast<std::uint8_t>(value >> 8);
}

// FAT word n of the copy that starts at sector `copy`.
inline std::uint16_t fat_at(const Bytes& image, std::uint32_t n, std::uint32_t copy = 2) {
    return word_at(image, copy * kSectorSize + 2 * n);
}

inline void set_fat(Bytes& image, std::uint32_t n, std::uint16_t value, std::uint32_t copy = 2) {
    set_word(image, copy * kSectorSize + 2 * n, value);
}

// Brings the FAT checksum and the second copy of an image of the usual layout in line with its
// first copy, so that what a test planted there is all that sets it apart from a sound image.
inline void seal_fat_copies(Bytes& image) {
    const Layout layout = layout_from_boot(std::span<const std::uint8_t>(image).first(kSectorSize));
    const auto first =
        std::span<std::uint8_t>(image).subspan(layout.first_fat * kSectorSize, layout.fat_bytes());
    first[1] = fat_checksum(first);
    std::copy(first.begin(), first.end(), image.begin() + layout.second_fat * kSectorSize);
}

inline Bytes sector_of(const Bytes& image, std::size_t n) {
    const auto begin = image.begin() + static_cast<std::ptrdiff_t>(n * kSectorSize);
    return Bytes(begin, begin + kSectorSize);
}

inline Bytes entry_of(const Bytes& image, std::size_t sector, std::size_t index) {
    const auto begin =
        image.begin() + static_cast<std::ptrdiff_t>(sector * kSectorSize + index * 32);
    return Bytes(begin, begin + 32);
}

inline Bytes pattern(std::size_t length, unsigned seed = 1) {
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

// Everything the full consistency check finds wrong with an image, one line each.
inline std::string problems_of(const Bytes& bytes) {
    std::string text;
    for (const Problem& problem : find_problems(Mb02Image{bytes})) {
        text += describe(problem) + "\n";
    }
    return text;
}

// Runs the test inside a fresh directory, so relative paths behave as on a user's command line
// (the programs started from here inherit it too).
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr || chdir(dir.path().c_str()) != 0) {
            throw std::runtime_error("cannot enter the test directory");
        }
        previous_ = here;
    }
    void TearDown() override {
        if (chdir(previous_.c_str()) != 0) {
            ADD_FAILURE() << "cannot return to " << previous_;
        }
    }

    TempDir dir;

private:
    std::string previous_;
};

// A new default image written by rawpack itself, as bytes.
inline Bytes fresh_default_image() {
    RawpackDisk disk = new_rawpack_image(82, 11, 2, 1804);
    seal_fat(disk);
    return disk.image.bytes;
}

} // namespace reel::test
