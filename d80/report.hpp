#pragma once
// reelinfo's listing of a D80 image: the system sector, the free sectors, every directory entry,
// and everything the image checker finds.

#include "common/memory.hpp"
#include "formats/report.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace reel::d80 {

formats::Description describe(ByteBuffer bytes, const formats::DescribeContext& context);

// Why a file that no signature names looks like a D80 image without its signature (its length
// is exactly what its system sector's geometry gives); empty when it does not.
std::string resembles(std::span<const std::uint8_t> file);

} // namespace reel::d80
