// POSIX: where large buffers come from (mapped pages, huge pages where they pay).

#include "common/memory.hpp"

#include <cstdint>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define REEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REEL_ADDRESS_SANITIZER 1
#endif
#endif

namespace reel {

#ifdef REEL_ADDRESS_SANITIZER

// The sanitizer guards the ends of the ordinary allocator's blocks; a mapping of our own would
// hide a use past either end.
constinit const LargeBlockSource kSystemBlocks = kNoLargeBlocks;

#else

namespace {

// Below this, the few small-page faults cost less than clearing a whole huge page.
constexpr std::size_t kWorthIt = std::size_t{1} << 18;

// The huge page of x86-64 and of 4 KiB-page arm64 kernels; elsewhere only the alignment is
// wasted.
constexpr std::size_t kHugePage = std::size_t{1} << 21;

std::size_t whole_huge_pages(std::size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}

void* allocate_large(std::size_t bytes) {
    // The kernel backs only aligned, whole huge pages with a huge page, so the mapping is cut
    // to start on a huge-page boundary and to cover whole huge pages.
    const std::size_t length = whole_huge_pages(bytes);
    if (length < bytes) {
        throw std::bad_alloc();
    }
    void* const region = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* const start = static_cast<char*>(region);
    const auto address = reinterpret_cast<std::uintptr_t>(start);
    char* const aligned = start + (whole_huge_pages(address) - address);
    if (aligned != start) {
        ::munmap(start, static_cast<std::size_t>(aligned - start));
    }
    ::munmap(aligned + length, kHugePage - static_cast<std::size_t>(aligned - start));
#ifdef MADV_HUGEPAGE
    ::madvise(aligned, length, MADV_HUGEPAGE); // only a hint: without it, small pages serve
#endif
    return aligned;
}

void release_large(void* memory, std::size_t bytes) noexcept {
    ::munmap(memory, whole_huge_pages(bytes));
}

} // namespace

// Anonymous mappings come cleared.
constinit const LargeBlockSource kSystemBlocks{kWorthIt, allocate_large, release_large, true};

#endif

} // namespace reel
