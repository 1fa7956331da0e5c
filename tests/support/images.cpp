// Test support: assertions that an image is sound by its format's checker.

#include "tests/support/images.hpp"

#include "d80/check.hpp"
#include "mb02/check.hpp"

namespace reel::test {

namespace {

template <typename Problems>
::testing::AssertionResult verdict(const Problems& problems, const char* what) {
    if (problems.empty()) {
        return ::testing::AssertionSuccess();
    }
    auto failure = ::testing::AssertionFailure();
    failure << what << " image has " << problems.size() << " problem(s):";
    for (const auto& problem : problems) {
        failure << "\n  " << describe(problem);
    }
    return failure;
}

} // namespace

::testing::AssertionResult sound_mb02_image(const Bytes& image) {
    return verdict(mb02::find_problems(std::span<const std::uint8_t>(image)), "MB-02");
}

::testing::AssertionResult sound_mb02_file(const std::string& path) {
    if (!file_exists(path)) {
        return ::testing::AssertionFailure() << path << " does not exist";
    }
    return sound_mb02_image(read_bytes(path)) << " (" << path << ")";
}

::testing::AssertionResult sound_d80_image(const Bytes& image) {
    return verdict(d80::find_problems(image), "D80");
}

::testing::AssertionResult sound_d80_file(const std::string& path) {
    if (!file_exists(path)) {
        return ::testing::AssertionFailure() << path << " does not exist";
    }
    return sound_d80_image(read_bytes(path)) << " (" << path << ")";
}

} // namespace reel::test
