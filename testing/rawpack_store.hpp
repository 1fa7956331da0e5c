#pragma once
// rawpack's storing of a file whose bytes are already in memory: for tests and fuzz targets,
// which build images file by file without a file system.

#include "programs/rawpack/image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace reel {

// Stores `data` as `file` in directory `directory`, as rawpack stores a file it reads.
StoreStatus store_file(RawpackDisk& disk, std::size_t directory, const StoredFile& file,
                       std::span<const std::uint8_t> data);

} // namespace reel
