// The JSON writer: escapes as the JSON grammar asks and no more, so that a script's parser reads
// the names back byte for byte.

#include "formats/json_writer.hpp"

#include <charconv>
#include <ostream>

namespace reel::formats {

namespace {

// Large enough that the stream is called rarely, small enough to be no memory at all.
constexpr std::size_t kFlushAt = std::size_t{1} << 16;

// How many bytes of `text` from `at` form the longest start of a valid UTF-8 sequence: its
// whole length when it is complete, fewer when it breaks off (those bytes then stand for one
// U+FFFD together, as the Unicode standard recommends), 0 for a byte that starts none.
std::size_t utf8_prefix(std::string_view text, std::size_t at, bool& complete) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF; // nothing above U+10FFFF
    } else {
        complete = false;
        return 0;
    }
    std::size_t i = 1;
    for (; i < length && at + i < text.size(); ++i) {
        const std::uint8_t b = byte(at + i);
        if (i == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) {
            break;
        }
    }
    complete = i == length;
    return i;
}

} // namespace

JsonWriter::JsonWriter(std::ostream& out) : out_(out) {
    buffer_.reserve(kFlushAt + 256);
}

JsonWriter::~JsonWriter() {
    flush();
}

void JsonWriter::flush() {
    if (!buffer_.empty()) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
}

void JsonWriter::separate() {
    if (comma_) {
        buffer_ += ',';
    }
    comma_ = true;
    if (buffer_.size() >= kFlushAt) {
        flush();
    }
}

JsonWriter& JsonWriter::begin_object() {
    separate();
    buffer_ += '{';
    comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_object() {
    buffer_ += '}';
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::begin_array() {
    separate();
    buffer_ += '[';
    comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::end_array() {
    buffer_ += ']';
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    escaped(name);
    buffer_ += ':';
    comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
    separate();
    escaped(text);
    return *this;
}

JsonWriter& JsonWriter::value(bool truth) {
    separate();
    buffer_ += truth ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    buffer_ += "null";
    return *this;
}

JsonWriter& JsonWriter::signed_value(std::int64_t number) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    buffer_.append(digits, end);
    return *this;
}

JsonWriter& JsonWriter::unsigned_value(std::uint64_t number) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    buffer_.append(digits, end);
    return *this;
}

JsonWriter& JsonWriter::bytes(std::span<const std::uint8_t> bytes) {
    begin_array();
    for (const std::uint8_t b : bytes) {
        value(b);
    }
    return end_array();
}

void JsonWriter::escaped(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    buffer_ += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x80) {
            bool complete = false;
            const std::size_t length = utf8_prefix(text, i, complete);
            if (complete) {
                buffer_.append(text.substr(i, length));
            } else {
                buffer_ += "\xEF\xBF\xBD";
            }
            i += length == 0 ? 1 : length;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            buffer_ += "\\\"";
            break;
        case '\\':
            buffer_ += "\\\\";
            break;
        case '\b':
            buffer_ += "\\b";
            break;
        case '\f':
            buffer_ += "\\f";
            break;
        case '\n':
            buffer_ += "\\n";
            break;
        case '\r':
            buffer_ += "\\r";
            break;
        case '\t':
            buffer_ += "\\t";
            break;
        default:
            if (c < 0x20) {
                buffer_ += "\\u00";
                buffer_ += kHex[c >> 4];
                buffer_ += kHex[c & 0x0F];
            } else {
                buffer_ += static_cast<char>(c);
            }
        }
    }
    buffer_ += '"';
}

} // namespace reel::formats
