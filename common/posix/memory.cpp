// POSIX: where large buffers come from (mapped pages, huge pages where they pay).

#include "common/memory.hpp"

#include <bit>
#include <mutex>
#include <new>
#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define REEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REEL_ADDRESS_SANITIZER 1
#endif
#endif

#ifdef REEL_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace reel {

namespace {

#ifdef REEL_ADDRESS_SANITIZER

// Below this, blocks are too small for their page faults to matter.
constexpr std::size_t kWorthIt = std::size_t{1} << 12;

// A sanitizer build runs thousands of conversions in one process (the fuzz targets, the
// tests). The sanitizer maps every large block afresh and unmaps it when freed, and on virtual
// machines the page faults of a fresh 2 MiB image cost ten times the conversion itself (and
// the sanitizer hands smaller blocks back to the system from time to time). So blocks are kept for
// the next request of their size class instead: from the ordinary allocator, so that the sanitizer
// guards their ends, and poisoned while they wait and beyond the bytes asked for, so that a use
// after release or past the end is still reported.
class BlockCache {
public:
    void* take(std::size_t bytes) {
        const std::size_t size = block_size(bytes);
        void* block = nullptr;
        {
            std::lock_guard lock(mutex_);
            auto& free = free_[class_of(size)];
            if (free.count > 0) {
                block = free.blocks[--free.count];
            }
        }
        if (block == nullptr) {
            block = ::operator new(size);
        }
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
        ASAN_POISON_MEMORY_REGION(static_cast<char*>(block) + bytes, size - bytes);
        return block;
    }

    void give_back(void* block, std::size_t bytes) noexcept {
        const std::size_t size = block_size(bytes);
        {
            std::lock_guard lock(mutex_);
            auto& free = free_[class_of(size)];
            if (free.count < kKept) {
                ASAN_POISON_MEMORY_REGION(block, size);
                free.blocks[free.count++] = block;
                return;
            }
        }
        ::operator delete(block);
    }

private:
    // A run holds a tape, an image, its replacement and a copy or two at once.
    static constexpr std::size_t kKept = 8;

    struct FreeBlocks {
        void* blocks[kKept] = {};
        std::size_t count = 0;
    };

    static std::size_t block_size(std::size_t bytes) {
        if (bytes > std::size_t{1} << 62) {
            throw std::bad_alloc();
        }
        return std::bit_ceil(bytes);
    }
    static std::size_t class_of(std::size_t size) {
        return static_cast<std::size_t>(std::countr_zero(size));
    }

    std::mutex mutex_;
    FreeBlocks free_[64];
};

BlockCache& cache() {
    static BlockCache* const instance = new BlockCache; // outlives every static buffer
    return *instance;
}

void* allocate_large(std::size_t bytes) {
    return cache().take(bytes);
}

void release_large(void* memory, std::size_t bytes) noexcept {
    cache().give_back(memory, bytes);
}

#else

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

#endif

} // namespace

void* allocate_buffer(std::size_t bytes) {
    return bytes < kWorthIt ? ::operator new(bytes) : allocate_large(bytes);
}

void release_buffer(void* memory, std::size_t bytes) noexcept {
    if (bytes < kWorthIt) {
        ::operator delete(memory);
        return;
    }
    release_large(memory, bytes);
}

} // namespace reel
