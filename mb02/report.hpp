#pragma once
// reelinfo's listing of an MB-02 image: the boot sector, the layout, every directory with its
// entries, and everything the image checker finds.

#include "common/memory.hpp"
#include "formats/report.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace reel::mb02 {

formats::Description describe(ByteBuffer bytes, const formats::DescribeContext& context);

// Why a file that no signature names looks like an MB-02 image whose signature is damaged (its
// length is exactly what its geometry words give); empty when it does not.
std::string resembles(std::span<const std::uint8_t> file);

} // namespace reel::mb02
