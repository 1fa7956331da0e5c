#include "common/memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace reel {

void reserve_mapped(std::vector<std::uint8_t>& bytes, std::size_t size) {
    bytes.reserve(size);
    // Below a huge page the few faults left are cheaper than the extra system calls.
    constexpr std::size_t worth_it = std::size_t{1} << 18;
    if (size < worth_it || !bytes.empty()) {
        return;
    }
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t first = start & ~(page - 1);
    const std::uintptr_t end = (start + size + page - 1) & ~(page - 1);
    void* const region = reinterpret_cast<void*>(first);
#ifdef MADV_HUGEPAGE
    ::madvise(region, end - first, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    ::madvise(region, end - first, MADV_POPULATE_WRITE);
#endif
}

} // namespace reel
