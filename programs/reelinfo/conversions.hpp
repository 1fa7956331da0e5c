#pragma once
// What converting a tape to each disk format of the registry changes, told by reelinfo with the
// block each change concerns, as the converters warn of it.

#include "formats/report.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace reel::info {

// In walk order: what every conversion changes (a wrong checksum, a header without its data, a
// duplicate name, ...), then for each disk row in registry order the header fields it does not
// keep. Cut blocks and tails are told by the walk itself.
std::vector<formats::ConversionFinding> conversion_findings(std::span<const std::uint8_t> tap,
                                                            const formats::BlockPlaceOf& place);

} // namespace reel::info
