#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace reel {

// Memory for buffers of a megabyte or so, in huge pages where the kernel has them. A run
// touches every byte of its tape and image once, and on virtual machines the first touch of
// each small page costs more than everything else the run does; one huge page is one fault.
// Small requests (and every request in a sanitizer build, so that the sanitizer still guards
// the buffers) go to the ordinary allocator. Throws std::bad_alloc like operator new.
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* memory, std::size_t bytes) noexcept;

template <class T> struct BufferAllocator {
    using value_type = T;

    BufferAllocator() = default;
    template <class U> BufferAllocator(const BufferAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(allocate_buffer(n * sizeof(T))); }
    void deallocate(T* memory, std::size_t n) noexcept { release_buffer(memory, n * sizeof(T)); }

    template <class U> bool operator==(const BufferAllocator<U>&) const noexcept { return true; }
};

#if defined(__SANITIZE_ADDRESS__)
#define REEL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REEL_ADDRESS_SANITIZER 1
#endif
#endif

// The bytes of a whole tape or image. It converts to and from a plain vector by copying, so that
// code handling short byte strings (tests, fixtures) can build and compare images freely.
//
// A sanitizer build takes no huge pages, so it keeps the standard allocator: with any other,
// the standard library copies and fills a vector byte by byte, each byte checked by the
// sanitizer, where it otherwise makes one checked memcpy or memset of the whole image.
#ifdef REEL_ADDRESS_SANITIZER
using ByteBufferBase = std::vector<std::uint8_t>;
#else
using ByteBufferBase = std::vector<std::uint8_t, BufferAllocator<std::uint8_t>>;
#endif

class ByteBuffer : public ByteBufferBase {
public:
    using Base = ByteBufferBase;
    using Base::Base;

    ByteBuffer() = default;
    ByteBuffer(const std::vector<std::uint8_t>& bytes) : Base(bytes.begin(), bytes.end()) {}
#ifndef REEL_ADDRESS_SANITIZER
    operator std::vector<std::uint8_t>() const {
        return {begin(), end()};
    }
#endif

    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) {
        return std::ranges::equal(a, b);
    }
    friend bool operator==(const ByteBuffer& a, const std::vector<std::uint8_t>& b) {
        return std::ranges::equal(a, b);
    }
};

} // namespace reel
