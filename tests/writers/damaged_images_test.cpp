// Every writer of the suite against every kind of damage the image checkers know. A writer
// either refuses the image, leaving it exactly as it was and saying what the checker found, or
// writes an image on which the checker still finds the damage: no run makes a damaged image
// look sound. An image cut short may be completed only when the cut took nothing but free
// sectors, and what is not damage (an entry of an unknown kind, another layout) keeps working.

#include "d80/check.hpp"
#include "mb02/check.hpp"
#include "mb02/rules.hpp"
#include "tests/support/images.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tape_build.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace reel::test {
namespace {

// --- The writers ---

struct Writer {
    std::string name; // as the trace shows it
    std::string program;
    // The arguments for the image at `image`, in the fixture directory `dir`.
    std::function<std::vector<std::string>(const TempDir& dir, const std::string& image)> args;
    int refusal_code; // what a refusal of a damaged image ends with
};

// Every file the writers store: a tape of three files and a raw binary.
void write_inputs(const TempDir& dir) {
    write_bytes(dir.file("games.tap"), concat({tap_file(3, "hello", pattern_bytes(10)),
                                               tap_file(3, "code", pattern_bytes(1500, 7)),
                                               tap_block(0xFF, pattern_bytes(100, 3))}));
    write_bytes(dir.file("x.bin"), pattern_bytes(3000, 5));
}

std::vector<std::string> list(std::initializer_list<std::string> words) {
    return words;
}

// Writers of MB-02 images of the smaller converter's geometry; they store into directory 5,
// which holds the fixture's files.
std::vector<Writer> mb02_writers() {
    return {
        {"reelkit", "reelkit",
         [](const TempDir& d, const std::string& i) {
             return list({"-q", d.file("games.tap"), "5", i});
         },
         3},
        {"rawpack", "rawpack",
         [](const TempDir& d, const std::string& i) {
             return list({"-d", "5", "-o", i, d.file("x.bin")});
         },
         2},
        {"rawpack without a file", "rawpack",
         [](const TempDir&, const std::string& i) {
             return list({"-o", i});
         },
         2},
        {"reeldisk put", "reeldisk",
         [](const TempDir& d, const std::string& i) {
             return list({"-q", "put", i, "5", d.file("x.bin")});
         },
         3},
        {"reeldisk rm", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "rm", i, "5/hello"});
         },
         3},
        {"reeldisk mv", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "mv", i, "5/hello", "bye"});
         },
         3},
        {"reeldisk mkdir", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "mkdir", i, "7"});
         },
         3},
        {"reeldisk label", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "label", i, "new"});
         },
         3},
    };
}

std::vector<Writer> reelvault_writers() {
    return {{"reelvault", "reelvault",
             [](const TempDir& d, const std::string& i) {
                 return list({"-q", d.file("games.tap"), "5", i});
             },
             3}};
}

std::vector<Writer> d80_writers() {
    return {
        {"reelcopy", "reelcopy",
         [](const TempDir& d, const std::string& i) {
             return list({"-q", d.file("games.tap"), i});
         },
         3},
        {"reeldisk put", "reeldisk",
         [](const TempDir& d, const std::string& i) {
             return list({"-q", "put", i, d.file("x.bin")});
         },
         3},
        {"reeldisk rm", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "rm", i, "hello"});
         },
         3},
        {"reeldisk mv", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "mv", i, "hello", "bye"});
         },
         3},
        {"reeldisk label", "reeldisk",
         [](const TempDir&, const std::string& i) {
             return list({"-q", "label", i, "new"});
         },
         3},
    };
}

// --- Damage ---

// How a run on a planted image may end besides a refusal.
enum class Written {
    still_damaged, // the checker still finds every kind of damage it found before
    completed,     // a cut that took only free sectors: completed, said, and sound
    kept_working,  // no damage at all: the write must go through
};

template <typename Kind> struct Damage {
    const char* name;
    Kind kind;                         // what the checker finds in the planted image
    std::function<bool(Bytes&)> plant; // false: this base image cannot show that damage
    Written written = Written::still_damaged;
};

// MB-02 fixtures: the files of games.tap in directory 5 (sector 11): "hello" in sector 128,
// "code" in 129-130, the headerless block in 131.
namespace mb = mb02;

mb::Layout layout_of(const Bytes& image) {
    return mb::layout_from_boot(std::span<const std::uint8_t>(image).first(mb::kSectorSize));
}

std::span<std::uint8_t> fat_of(Bytes& image, std::uint32_t first) {
    return std::span<std::uint8_t>(image).subspan(first * mb::kSectorSize,
                                                  layout_of(image).fat_bytes());
}

// The FAT checksum and the second copy made right again, so that only the planted change is
// wrong with the FAT.
void seal(Bytes& image) {
    const mb::Layout layout = layout_of(image);
    const auto first = fat_of(image, layout.first_fat);
    first[1] = mb::fat_checksum(first);
    std::copy(first.begin(), first.end(), fat_of(image, layout.second_fat).begin());
}

bool set_sealed_word(Bytes& image, std::uint32_t sector, std::uint16_t word) {
    if (!mb::set_fat_word(fat_of(image, layout_of(image).first_fat), sector, word)) {
        return false;
    }
    seal(image);
    return true;
}

constexpr std::size_t kRoot = 10 * mb::kSectorSize;
constexpr std::size_t kDirectory5 = 11 * mb::kSectorSize;

std::vector<Damage<mb::ProblemKind>> mb02_damage() {
    using K = mb::ProblemKind;
    return {
        {"cut through the files' sectors", K::geometry_mismatch,
         [](Bytes& i) {
             i.resize(100 * 1024 + 500);
             return true;
         }},
        {"cut through free sectors only", K::geometry_mismatch,
         [](Bytes& i) {
             i.resize(1000000);
             return true;
         },
         Written::completed},
        {"a tail after the last sector", K::partial_sector,
         [](Bytes& i) {
             i.insert(i.end(), {1, 2, 3});
             return true;
         }},
        // The first FAT copy overwritten in four bytes, as a bad write leaves it.
        {"first FAT copy damaged", K::fat_copies_differ,
         [](Bytes& i) {
             std::fill_n(i.begin() + 2348, 4, 0xFF);
             return true;
         }},
        {"stale FAT checksum", K::fat_checksum,
         [](Bytes& i) {
             seal(i);
             i[2 * 1024 + 1] ^= 0x21;
             i[6 * 1024 + 1] ^= 0x21;
             return true;
         }},
        {"second FAT copy differs", K::fat_copies_differ,
         [](Bytes& i) {
             i[6 * 1024 + 2 * 700 + 1] = 0x84;
             return true;
         }},
        {"disk ID check byte", K::disk_id_check,
         [](Bytes& i) {
             i[mb::kBootDiskIdCheck] ^= 1;
             return true;
         }},
        {"FAT length word", K::fat_length_wrong,
         [](Bytes& i) {
             i[mb::kBootFatLength] ^= 1;
             return true;
         }},
        {"word of a reserved sector", K::reserved_word,
         [](Bytes& i) { return set_sealed_word(i, 1, 0x8400); }},
        // Beyond the last sector: only where the FAT has words the disk lacks.
        {"word beyond the disk", K::missing_sector,
         [](Bytes& i) {
             return i.size() / 1024 < layout_of(i).fat_words() &&
                    set_sealed_word(i, static_cast<std::uint32_t>(i.size() / 1024), 0);
         }},
        {"lost sector", K::lost_sector, [](Bytes& i) { return set_sealed_word(i, 500, 0x8400); }},
        {"root slot word", K::root_slot_word,
         [](Bytes& i) {
             i[kRoot + 5 * 4 + 3] |= 0x40;
             return true;
         }},
        {"root slot name check", K::name_check,
         [](Bytes& i) {
             i[kRoot + 5 * 4 + 1] ^= 1;
             return true;
         }},
        {"directory without its header", K::no_header,
         [](Bytes& i) {
             i[kDirectory5] = 0x00;
             return true;
         }},
        {"chain out of the image", K::chain_out_of_range,
         [](Bytes& i) { return set_sealed_word(i, 129, 0xC000 | 2100); }},
        {"chain through a FAT sector", K::chain_reserved,
         [](Bytes& i) { return set_sealed_word(i, 129, 0xC000 | 3); }},
        {"chain loop", K::chain_loop,
         [](Bytes& i) { return set_sealed_word(i, 130, 0xC000 | 129); }},
        {"chain through a free sector", K::chain_free_sector,
         [](Bytes& i) { return set_sealed_word(i, 129, 0xC000 | 600); }},
        {"chain without a proper end", K::chain_bad_end,
         [](Bytes& i) { return set_sealed_word(i, 131, 0xFF00); }},
        {"two files share sectors", K::cross_link,
         [](Bytes& i) { return set_sealed_word(i, 128, 0xC000 | 129); }},
        {"length and chain disagree", K::length_mismatch,
         [](Bytes& i) {
             const mb::Layout layout = layout_of(i);
             const std::uint16_t last = mb::fat_word(fat_of(i, layout.first_fat), 130);
             return set_sealed_word(i, 130, static_cast<std::uint16_t>(last - 1));
         }},
        // The root sector in 12 rather than 10, as another formatter may place it.
        {"root sector elsewhere", K::layout_not_standard,
         [](Bytes& i) {
             std::copy_n(i.begin() + kRoot, mb::kSectorSize, i.begin() + 12 * mb::kSectorSize);
             i[mb::kBootRootSector] = 12;
             const auto fat = fat_of(i, layout_of(i).first_fat);
             mb::set_fat_word(fat, 12, mb::kFatFullLast);
             mb::set_fat_word(fat, 10, 0);
             seal(i);
             return true;
         },
         Written::kept_working},
        {"entry of an unknown kind", K::unknown_entry,
         [](Bytes& i) {
             i[kDirectory5 + 3 * 32] = 0xB1;
             return true;
         },
         Written::kept_working},
    };
}

// D80 fixtures: the files of games.tap in slots 0-2, "hello" in sector 14, "code" in 15-17,
// the headerless block in 18.
bool set_value(Bytes& image, std::uint32_t sector, std::uint16_t value) {
    d80::set_table_value(image, sector, value);
    return true;
}

std::vector<Damage<d80::Fault>> d80_damage() {
    using F = d80::Fault;
    return {
        {"cut through the files' sectors", F::image_length,
         [](Bytes& i) {
             i.resize(16 * 512 + 100);
             return true;
         }},
        {"cut through free sectors only", F::image_length,
         [](Bytes& i) {
             i.resize(500000);
             return true;
         },
         Written::completed},
        {"a tail after the last sector", F::image_length,
         [](Bytes& i) {
             i.insert(i.end(), {1, 2, 3});
             return true;
         }},
        {"value of the system area", F::unavailable_value,
         [](Bytes& i) { return set_value(i, 3, 0); }},
        {"spare half byte", F::spare_nibble,
         [](Bytes& i) {
             i[2 * 512 + 511] ^= 0x01;
             return true;
         }},
        {"lost sector", F::lost_sector, [](Bytes& i) { return set_value(i, 1000, 0xE00); }},
        {"chain into the system area", F::chain_out_of_range,
         [](Bytes& i) { return set_value(i, 15, 5); }},
        {"chain loop", F::chain_loop, [](Bytes& i) { return set_value(i, 16, 15); }},
        {"chain into a mark", F::chain_bad_value, [](Bytes& i) { return set_value(i, 15, 0xDDD); }},
        {"chain through a free sector", F::chain_free_sector,
         [](Bytes& i) { return set_value(i, 15, 700); }},
        {"two files share sectors", F::cross_link, [](Bytes& i) { return set_value(i, 14, 15); }},
        {"length and chain disagree", F::length_mismatch,
         [](Bytes& i) { return set_value(i, 17, 0xE01); }},
    };
}

// --- The run ---

template <typename Kind, typename Problems>
const typename Problems::value_type* find_kind(const Problems& problems, Kind kind) {
    const auto at = std::find_if(problems.begin(), problems.end(),
                                 [&](const auto& p) { return p.kind == kind; });
    return at == problems.end() ? nullptr : &*at;
}

template <typename Kind, typename Check, typename Sound>
void run_table(const TempDir& dir, const Bytes& base, const std::vector<Writer>& writers,
               const std::vector<Damage<Kind>>& damages, Check check, Sound sound) {
    const std::string image = dir.file("disk.img");
    for (const Damage<Kind>& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes planted = base;
        if (!damage.plant(planted)) {
            continue;
        }
        const auto found = check(planted);
        const auto* planted_problem = find_kind(found, damage.kind);
        ASSERT_NE(planted_problem, nullptr) << "the fixture does not show the damage";
        const std::string finding = describe(*planted_problem);
        for (const Writer& writer : writers) {
            SCOPED_TRACE(writer.name);
            write_bytes(image, planted);
            const RunResult run = run_program(writer.program, writer.args(dir, image));
            const Bytes after = read_bytes(image);
            if (run.exit_code != 0) {
                EXPECT_NE(damage.written, Written::kept_working) << run.out << run.err;
                EXPECT_EQ(run.exit_code, writer.refusal_code) << run.out << run.err;
                EXPECT_TRUE(after == planted) << "a refused image was changed";
                EXPECT_NE(run.err.find(finding), std::string::npos)
                    << "the refusal does not say what is wrong: " << run.err;
                continue;
            }
            switch (damage.written) {
            case Written::still_damaged:
            case Written::kept_working: {
                const auto left = check(after);
                for (const auto& problem : found) {
                    EXPECT_NE(find_kind(left, problem.kind), nullptr)
                        << "the written image no longer shows: " << describe(problem);
                }
                break;
            }
            case Written::completed:
                EXPECT_NE(run.err.find("image cut short"), std::string::npos) << run.err;
                EXPECT_TRUE(sound(after));
                break;
            }
        }
    }
}

std::vector<mb::Problem> mb02_problems(const Bytes& image) {
    return mb::find_problems(std::span<const std::uint8_t>(image));
}

std::vector<d80::Problem> d80_problems(const Bytes& image) {
    return d80::find_problems(image);
}

TEST(DamagedImages, NoMb02WriterLaundersDamage) {
    TempDir dir;
    write_inputs(dir);
    for (const auto& [program, writers] :
         {std::pair{"reelkit", mb02_writers()}, std::pair{"reelvault", reelvault_writers()}}) {
        SCOPED_TRACE(program);
        const std::string base_path = dir.file(std::string(program) + ".mbd");
        ASSERT_EQ(run_program(program, {"-q", dir.file("games.tap"), "5", base_path}).exit_code, 0);
        ASSERT_TRUE(sound_mb02_file(base_path));
        run_table(dir, read_bytes(base_path), writers, mb02_damage(), mb02_problems,
                  sound_mb02_image);
    }
}

TEST(DamagedImages, NoD80WriterLaundersDamage) {
    TempDir dir;
    write_inputs(dir);
    ASSERT_EQ(
        run_program("reelcopy", {"-q", dir.file("games.tap"), dir.file("base.d80")}).exit_code, 0);
    ASSERT_TRUE(sound_d80_file(dir.file("base.d80")));
    run_table(dir, read_bytes(dir.file("base.d80")), d80_writers(), d80_damage(), d80_problems,
              sound_d80_image);
}

} // namespace
} // namespace reel::test
