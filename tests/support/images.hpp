#pragma once
// Expectations that an image a test wrote is sound: every problem the image checkers find is
// listed in the failure message.

#include "tests/support/support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace reel::test {

::testing::AssertionResult sound_mb02_image(const Bytes& image);
::testing::AssertionResult sound_mb02_file(const std::string& path);
::testing::AssertionResult sound_d80_image(const Bytes& image);
::testing::AssertionResult sound_d80_file(const std::string& path);

} // namespace reel::test
