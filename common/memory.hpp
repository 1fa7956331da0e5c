#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reel {

// Reserves room for `size` bytes in `bytes` and has the kernel map all of it at once, in huge
// pages where it can. An image is written whole anyway, and taking its pages one fault at a
// time costs more than the rest of a run. Throws std::bad_alloc like reserve; the hints are
// only hints, and a kernel without them leaves the reserved memory as plain reserve does.
void reserve_mapped(std::vector<std::uint8_t>& bytes, std::size_t size);

} // namespace reel
