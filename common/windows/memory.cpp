// Windows: where large buffers come from.

#include "common/memory.hpp"

namespace reel {

// Windows hands out large pages only to accounts granted the right to lock memory, so the
// buffers come from the ordinary allocator.
constinit const LargeBlockSource kSystemBlocks = kNoLargeBlocks;

} // namespace reel
