// The large blocks of a sanitizer build's tests and fuzz targets, kept for reuse.
//
// Such a process runs thousands of conversions. The sanitizer maps every large block afresh
// and unmaps it when freed, and on virtual machines the page faults of a fresh 2 MiB image cost
// ten times the conversion itself (and the sanitizer hands smaller blocks back to the system
// from time to time). So blocks are kept for the next request of their size class instead:
// from the ordinary allocator, so that the sanitizer guards their ends, and poisoned while they
// wait and beyond the bytes asked for, so that a use after release or past the end is still
// reported. A program run is one conversion and gets none of this.

#include "common/memory.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sanitizer/asan_interface.h>

namespace reel {
namespace {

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

void* take(std::size_t bytes) {
    return cache().take(bytes);
}

void give_back(void* block, std::size_t bytes) noexcept {
    cache().give_back(block, bytes);
}

// Below this, blocks are too small for their page faults to matter.
constexpr LargeBlockSource kCachedBlocks{std::size_t{1} << 12, take, give_back, false};

// Runs before the static objects of any test or fuzz target, so that no buffer is made before
// the cache serves.
[[gnu::constructor(101)]] void install_block_cache() {
    if (!use_large_block_source(kCachedBlocks)) {
        std::fputs("the block cache came after the first buffer\n", stderr);
        std::abort();
    }
}

} // namespace
} // namespace reel
