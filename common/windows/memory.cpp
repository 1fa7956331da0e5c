// Windows: where large buffers come from.

#include "common/memory.hpp"

#include <new>

namespace reel {

// Windows hands out large pages only to accounts granted the right to lock memory, so the
// buffers come from the ordinary allocator.
void* allocate_buffer(std::size_t bytes) {
    return ::operator new(bytes);
}

void release_buffer(void* memory, std::size_t) noexcept {
    ::operator delete(memory);
}

} // namespace reel
