#pragma once
// Byte buffers and the out-of-memory handling every program shares.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace reel {

// Memory for buffers of a megabyte or so, in huge pages where the kernel has them. A run
// touches every byte of its tape and image once, and on virtual machines the first touch of
// each small page costs more than everything else the run does; one huge page is one fault.
// Small requests go to the ordinary allocator, and so does every request in a sanitizer build,
// whose guards then catch a use past either end. Throws std::bad_alloc like operator new.
void* allocate_buffer(std::size_t bytes);
void release_buffer(void* memory, std::size_t bytes) noexcept;
// Whether a buffer of `bytes` comes cleared from allocate_buffer.
bool buffer_comes_cleared(std::size_t bytes) noexcept;

// Where allocate_buffer takes the blocks of large buffers from.
struct LargeBlockSource {
    std::size_t from; // the smallest block it serves; smaller ones come from operator new
    void* (*take)(std::size_t bytes); // throws std::bad_alloc like operator new
    void (*give_back)(void* block, std::size_t bytes) noexcept;
    // Its blocks come cleared (fresh pages of the system), so that a buffer of zeros taken
    // from it need not be cleared again: a new image is mostly zeros, and clearing it touched
    // every page of it first.
    bool cleared = false;
};

// A source that serves no block: every buffer comes from operator new.
inline constexpr LargeBlockSource kNoLargeBlocks{SIZE_MAX, nullptr, nullptr, false};

// The operating system's source (common/posix, common/windows), which serves unless another is
// installed.
extern const LargeBlockSource kSystemBlocks;

// Makes `source`, which must live as long as the process, serve the large blocks of every
// buffer from now on: for a process that runs thousands of conversions, where another source
// can pay. A block goes back to where it came from, so this must come before the process's
// first buffer; false, and nothing changed, when it comes later.
bool use_large_block_source(const LargeBlockSource& source) noexcept;

// The bytes of a whole tape or image: a vector of bytes whose memory comes from
// allocate_buffer, and which fills, copies and compares with memset, memcpy and memcmp. (A
// std::vector with any allocator but the standard one does all three byte by byte, and in a
// sanitizer build each byte is then checked on its own.) It converts to and from a plain
// vector by copying, so that code handling short byte strings (tests, fixtures) can build and
// compare images freely.
class ByteBuffer {
public:
    using value_type = std::uint8_t;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::uint8_t&;
    using const_reference = const std::uint8_t&;
    using pointer = std::uint8_t*;
    using const_pointer = const std::uint8_t*;
    using iterator = std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    ByteBuffer() noexcept = default;
    explicit ByteBuffer(std::size_t size, std::uint8_t value = 0) { assign(size, value); }
    template <std::input_iterator It> ByteBuffer(It first, It last) { assign(first, last); }
    ByteBuffer(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    ByteBuffer(const std::vector<std::uint8_t>& bytes) { assign(bytes.begin(), bytes.end()); }
    ByteBuffer(const ByteBuffer& other) { assign(other.begin(), other.end()); }
    ByteBuffer(ByteBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    ByteBuffer& operator=(const ByteBuffer& other) {
        if (this != &other) {
            assign(other.begin(), other.end());
        }
        return *this;
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept {
        ByteBuffer(std::move(other)).swap(*this);
        return *this;
    }
    ~ByteBuffer() { release(); }

    operator std::vector<std::uint8_t>() const {
        std::vector<std::uint8_t> bytes(size_);
        if (size_ > 0) {
            std::memcpy(bytes.data(), data_, size_);
        }
        return bytes;
    }

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return begin(); }
    const_iterator cend() const noexcept { return end(); }

    std::uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const std::uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
    std::uint8_t& front() noexcept { return data_[0]; }
    const std::uint8_t& front() const noexcept { return data_[0]; }
    std::uint8_t& back() noexcept { return data_[size_ - 1]; }
    const std::uint8_t& back() const noexcept { return data_[size_ - 1]; }

    void reserve(std::size_t capacity);
    void shrink_to_fit();
    void resize(std::size_t size, std::uint8_t value = 0);
    // Grows or shrinks to `size` bytes, leaving new ones unset: for a read to fill them.
    void resize_for_overwrite(std::size_t size) {
        if (size > capacity_) {
            grow(size);
        }
        size_ = size;
    }
    void clear() noexcept { size_ = 0; }
    void push_back(std::uint8_t byte) {
        if (size_ == capacity_) {
            grow(size_ + 1);
        }
        data_[size_++] = byte;
    }
    void pop_back() noexcept { --size_; }
    void swap(ByteBuffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    void assign(std::size_t size, std::uint8_t value) {
        clear();
        resize(size, value);
    }
    template <std::input_iterator It> void assign(It first, It last) {
        clear();
        insert(end(), first, last);
    }

    // Inserts [first, last), which must not lie in this buffer; returns where it went.
    template <std::input_iterator It> iterator insert(const_iterator at, It first, It last) {
        const std::size_t offset = static_cast<std::size_t>(at - data_);
        if constexpr (std::contiguous_iterator<It>) {
            const std::size_t count = static_cast<std::size_t>(last - first);
            std::uint8_t* const gap = open_gap(offset, count);
            if (count > 0) {
                std::memcpy(gap, std::to_address(first), count);
            }
        } else {
            ByteBuffer tail(begin() + offset, end());
            resize(offset);
            for (; first != last; ++first) {
                push_back(static_cast<std::uint8_t>(*first));
            }
            insert(end(), tail.begin(), tail.end());
        }
        return data_ + offset;
    }
    iterator insert(const_iterator at, std::size_t count, std::uint8_t value) {
        const std::size_t offset = static_cast<std::size_t>(at - data_);
        std::uint8_t* const gap = open_gap(offset, count);
        if (count > 0) {
            std::memset(gap, value, count);
        }
        return gap;
    }
    iterator erase(const_iterator first, const_iterator last) noexcept;

    friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) noexcept {
        return same_bytes(a.data_, a.size_, b.data_, b.size_);
    }
    friend bool operator==(const ByteBuffer& a, const std::vector<std::uint8_t>& b) noexcept {
        return same_bytes(a.data_, a.size_, b.data(), b.size());
    }

private:
    static bool same_bytes(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                           std::size_t b_size) noexcept {
        return a_size == b_size && (a_size == 0 || std::memcmp(a, b, a_size) == 0);
    }
    // Makes room for `count` bytes at `offset`, moving what follows; returns the room.
    std::uint8_t* open_gap(std::size_t offset, std::size_t count);
    void grow(std::size_t needed);
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace reel
