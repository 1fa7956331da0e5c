#include "mb02/store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace reel {
namespace {

TEST(Mb02Store, DiskIdIsWhatTheCLibraryGeneratorGives) {
    for (const std::uint32_t seed : {0u, 1u, 42u, 1700000000u, 0x7FFFFFFFu}) {
        std::srand(seed);
        std::array<std::uint8_t, kMb02DiskIdSize> expected{};
        for (auto& byte : expected) {
            byte = static_cast<std::uint8_t>(std::rand());
        }
        EXPECT_EQ(disk_id_from_seed(seed), expected) << "seed " << seed;
    }
}

// The search must hand out sectors in exactly the order a plain scan from its start would,
// whatever mix of searches, passed-over sectors and allocations comes along.
TEST(Mb02Store, FreeSectorSearchMatchesAPlainScan) {
    for (const auto* geometry : {&kReelkitGeometry, &kReelvaultGeometry}) {
        Mb02Store store;
        ASSERT_TRUE(new_image(store, *geometry, 1));
        std::mt19937 random(7);
        // Some sectors taken beforehand, as in an image that already holds files.
        for (int i = 0; i < 400; ++i) {
            fat_set(store, 11 + random() % (geometry->image_sectors - 11), kFatFullLast);
        }
        const auto plain = [&](std::uint32_t pass_over, bool low) -> std::uint32_t {
            const std::uint32_t end =
                std::min<std::uint32_t>(store.layout.fat_words(), geometry->image_sectors);
            for (std::uint32_t n = low ? 1 : 128; n < end; ++n) {
                if (n != pass_over && fat_is_free(fat_get(store, n)) &&
                    !mb02_is_reserved(store.layout, n)) {
                    return n;
                }
            }
            return 0;
        };
        for (;;) {
            const bool low = random() % 3 == 0;
            const std::uint32_t pass_over = random() % 2 ? plain(0, low) : 0;
            const std::uint32_t expected = plain(pass_over, low);
            ASSERT_EQ(find_free_sector(store, pass_over, low), expected);
            if (expected == 0) {
                if (low && pass_over == 0) {
                    break;
                }
                continue;
            }
            fat_set(store, expected, kFatFullLast);
        }
        EXPECT_EQ(find_free_sector(store, 0, false), 0u);
    }
}

} // namespace
} // namespace reel
