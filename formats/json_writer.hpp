#pragma once
// JSON written as it goes, as reelinfo's table is: no document is built, so a listing costs no
// more to show as JSON than as text and takes no memory beyond a small buffer. Keys come out in
// the order they are written; texts must be UTF-8 (a byte that is not is written as U+FFFD).

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace reel::formats {

class JsonWriter {
public:
    explicit JsonWriter(std::ostream& out);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    ~JsonWriter();

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }
    // A member's key; its value follows.
    JsonWriter& key(std::string_view name);

    JsonWriter& value(std::string_view text);
    JsonWriter& value(const char* text) { return value(std::string_view(text)); }
    JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
    JsonWriter& value(bool truth);
    template <std::integral T>
    requires(!std::same_as<T, bool>) JsonWriter& value(T number) {
        if constexpr (std::is_signed_v<T>) {
            return signed_value(number);
        } else {
            return unsigned_value(number);
        }
    }
    JsonWriter& null();
    // An array of the numbers of some bytes.
    JsonWriter& bytes(std::span<const std::uint8_t> bytes);

    template <typename T> JsonWriter& member(std::string_view name, const T& v) {
        key(name);
        return value(v);
    }

    // Hands what is buffered to the stream.
    void flush();

private:
    JsonWriter& open(char bracket);
    JsonWriter& close(char bracket);
    // to_chars stays in the writer's own file: the integral value() forwards to these two.
    template <typename Number> JsonWriter& number(Number n);
    JsonWriter& signed_value(std::int64_t n);
    JsonWriter& unsigned_value(std::uint64_t n);
    void separate();
    void escaped(std::string_view text);
    void put(std::string_view text);
    void put(char c) {
        if (used_ == kBufferSize) {
            flush();
        }
        buffer_[used_++] = c;
    }

    // Large enough that the stream is called rarely, small enough to be no memory at all.
    static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
    std::ostream& out_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    bool comma_ = false; // a value stands before, in the same object or array
};

} // namespace reel::formats
