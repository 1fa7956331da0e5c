// The byte buffer every image and tape is held in.

#include "common/memory.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

namespace reel {

namespace {

// Gives a byte buffer its memory and moves its contents when it grows. Requests below the source's
// `from` go to operator new and larger ones to the source, which must stay the same because
// release looks it up again. Apart from a first resize to zeros, growth ends in reserve, after
// which old pointers into the buffer are stale.
constinit const LargeBlockSource* installed_source = nullptr;
std::atomic<bool> buffer_made{false};

const LargeBlockSource& large_blocks() noexcept {
    return installed_source != nullptr ? *installed_source : kSystemBlocks;
}

} // namespace

bool use_large_block_source(const LargeBlockSource& source) noexcept {
    if (buffer_made.load()) {
        return false;
    }
    installed_source = &source;
    return true;
}

void* allocate_buffer(std::size_t bytes) {
    buffer_made.store(true, std::memory_order_relaxed);
    const LargeBlockSource& source = large_blocks();
    return bytes < source.from ? ::operator new(bytes) : source.take(bytes);
}

bool buffer_comes_cleared(std::size_t bytes) noexcept {
    const LargeBlockSource& source = large_blocks();
    return bytes >= source.from && source.cleared;
}

// `bytes` must be the count the block was allocated with, as it alone decides which allocator gets
// the block back; hence ByteBuffer passes capacity_, not size_.
void release_buffer(void* memory, std::size_t bytes) noexcept {
    const LargeBlockSource& source = large_blocks();
    if (bytes < source.from) {
        ::operator delete(memory);
        return;
    }
    source.give_back(memory, bytes);
}

void ByteBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) {
        return;
    }
    // Taken before the old block is released, so that a throw leaves the buffer as it was.
    auto* const fresh = static_cast<std::uint8_t*>(allocate_buffer(capacity));
    if (size_ > 0) {
        std::memcpy(fresh, data_, size_);
    }
    const std::size_t size = size_;
    release();
    data_ = fresh;
    size_ = size;
    capacity_ = capacity;
}

void ByteBuffer::shrink_to_fit() {
    if (size_ < capacity_) {
        ByteBuffer exact(begin(), end()); // a copy takes just the room it needs
        swap(exact);
    }
}

void ByteBuffer::grow(std::size_t needed) {
    if (needed > std::numeric_limits<std::size_t>::max() / 2) {
        throw std::bad_alloc();
    }
    // Doubling keeps repeated push_back cheap: from capacity 8, a need of 9 takes 16, while a need
    // of 40 takes exactly 40.
    reserve(std::max(needed, capacity_ * 2));
}

void ByteBuffer::resize(std::size_t size, std::uint8_t value) {
    if (capacity_ == 0 && value == 0 && buffer_comes_cleared(size)) {
        data_ = static_cast<std::uint8_t*>(allocate_buffer(size));
        size_ = size;
        capacity_ = size;
    } else if (size > size_) {
        insert(end(), size - size_, value);
    } else {
        size_ = size;
    }
}

std::uint8_t* ByteBuffer::open_gap(std::size_t offset, std::size_t count) {
    if (count > std::numeric_limits<std::size_t>::max() - size_) {
        throw std::bad_alloc();
    }
    if (size_ + count > capacity_) {
        grow(size_ + count);
    }
    if (offset < size_) {
        // The ranges may overlap, hence memmove: with 5 bytes, a gap of 3 at offset 2 moves bytes
        // 2-4 to 5-7.
        std::memmove(data_ + offset + count, data_ + offset, size_ - offset);
    }
    size_ += count;
    return data_ + offset;
}

ByteBuffer::iterator ByteBuffer::erase(const_iterator first, const_iterator last) noexcept {
    const auto offset = static_cast<std::size_t>(first - data_);
    const auto count = static_cast<std::size_t>(last - first);
    if (count > 0) {
        std::memmove(data_ + offset, data_ + offset + count, size_ - offset - count);
        size_ -= count;
    }
    return data_ + offset;
}

void ByteBuffer::release() noexcept {
    if (data_ != nullptr) {
        release_buffer(data_, capacity_);
        data_ = nullptr;
    }
    size_ = 0;
    capacity_ = 0;
}

} // namespace reel
