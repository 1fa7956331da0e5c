#pragma once
// The disk IDs the converters write are the first rand() values after srand(time), as the C
// library of the systems they came from draws them. The generator is reproduced here so that a
// seed gives the same disk ID everywhere and no global state is touched.

#include <array>
#include <cstddef>
#include <cstdint>

namespace reel {

// The C library's additive feedback generator: 31 words of state seeded by a multiplicative
// congruential step, r[i] = r[i - 31] + r[i - 3], the first 310 outputs thrown away, each value
// the word shifted right by one.
class CLibraryRandom {
public:
    explicit CLibraryRandom(std::uint32_t seed) {
        r_[0] = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
        for (std::size_t i = 1; i < kDegree; ++i) {
            const std::int64_t word = r_[i - 1];
            std::int64_t next = 16807 * (word % 127773) - 2836 * (word / 127773);
            if (next < 0) {
                next += 2147483647;
            }
            r_[i] = static_cast<std::int32_t>(next);
        }
        for (std::size_t i = kDegree; i < kDegree + 3; ++i) {
            r_[i] = r_[i - kDegree];
        }
        for (int i = 0; i < 310; ++i) {
            step();
        }
    }

    // The next value of rand(), 0 to 2^31 - 1.
    int next() { return static_cast<int>(static_cast<std::uint32_t>(step()) >> 1); }

private:
    static constexpr std::size_t kDegree = 31;
    static constexpr std::size_t kWords = kDegree + 3; // enough to reach back 31 words

    std::int32_t step() {
        const std::int32_t word =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(r_[(n_ - kDegree) % kWords]) +
                                      static_cast<std::uint32_t>(r_[(n_ - 3) % kWords]));
        r_[n_ % kWords] = word;
        ++n_;
        return word;
    }

    std::array<std::int32_t, kWords> r_{};
    std::size_t n_ = kWords;
};

} // namespace reel
