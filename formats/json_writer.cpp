// The JSON writer: escapes as the JSON grammar asks and no more, so that a script's parser reads
// the names back byte for byte.

#include "formats/json_writer.hpp"

#include "common/text.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <ostream>

namespace reel::formats {

namespace {

// A byte that JSON takes as it stands: printable ASCII but the quote and the backslash.
constexpr bool plain_byte(std::uint8_t c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

} // namespace

JsonWriter::JsonWriter(std::ostream& out) : out_(out), buffer_(new char[kBufferSize]) {}

JsonWriter::~JsonWriter() {
    flush();
}

void JsonWriter::flush() {
    if (used_ > 0) {
        out_.write(buffer_.get(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }
}

void JsonWriter::put(std::string_view text) {
    if (text.size() > kBufferSize - used_) {
        flush();
        if (text.size() > kBufferSize) {
            out_.write(text.data(), static_cast<std::streamsize>(text.size()));
            return;
        }
    }
    std::memcpy(buffer_.get() + used_, text.data(), text.size());
    used_ += text.size();
}

void JsonWriter::separate() {
    if (comma_) {
        put(',');
    }
    comma_ = true;
}

JsonWriter& JsonWriter::open(char bracket) {
    separate();
    put(bracket);
    comma_ = false;
    return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
    put(bracket);
    comma_ = true;
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    separate();
    // Keys are the suite's own words, plain ASCII that needs no escape.
    put('"');
    put(name);
    put("\":");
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
    put(truth ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    separate();
    put("null");
    return *this;
}

template <typename Number> JsonWriter& JsonWriter::number(Number n) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    put(std::string_view(digits, static_cast<std::size_t>(end - digits)));
    return *this;
}

JsonWriter& JsonWriter::signed_value(std::int64_t n) {
    return number(n);
}

JsonWriter& JsonWriter::unsigned_value(std::uint64_t n) {
    return number(n);
}

JsonWriter& JsonWriter::bytes(std::span<const std::uint8_t> bytes) {
    // Every name comes as its bytes too: the commonest numbers of a listing.
    static constexpr auto kDecimal = [] {
        std::array<std::array<char, 4>, 256> table{};
        for (std::size_t b = 0; b < table.size(); ++b) {
            std::size_t at = 0;
            if (b >= 100) {
                table[b][at++] = static_cast<char>('0' + b / 100);
            }
            if (b >= 10) {
                table[b][at++] = static_cast<char>('0' + b / 10 % 10);
            }
            table[b][at++] = static_cast<char>('0' + b % 10);
            table[b][3] = static_cast<char>(at);
        }
        return table;
    }();
    separate();
    put('[');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto& digits = kDecimal[bytes[i]];
        if (i > 0) {
            put(',');
        }
        put(std::string_view(digits.data(), static_cast<std::size_t>(digits[3])));
    }
    put(']');
    return *this;
}

void JsonWriter::escaped(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    put('"');
    for (std::size_t i = 0; i < text.size();) {
        // Runs of bytes that stand for themselves go in whole.
        std::size_t plain = i;
        while (plain < text.size() && plain_byte(static_cast<std::uint8_t>(text[plain]))) {
            ++plain;
        }
        if (plain > i) {
            put(text.substr(i, plain - i));
            i = plain;
            continue;
        }
        const auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x80) {
            bool complete = false;
            const std::size_t length = utf8_prefix(text, i, complete);
            if (complete) {
                put(text.substr(i, length));
            } else {
                put("\xEF\xBF\xBD");
            }
            i += length == 0 ? 1 : length;
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            put("\\\"");
            break;
        case '\\':
            put("\\\\");
            break;
        case '\b':
            put("\\b");
            break;
        case '\f':
            put("\\f");
            break;
        case '\n':
            put("\\n");
            break;
        case '\r':
            put("\\r");
            break;
        case '\t':
            put("\\t");
            break;
        default:
            if (c < 0x20) {
                put("\\u00");
                put(kHex[c >> 4]);
                put(kHex[c & 0x0F]);
            } else {
                put(static_cast<char>(c));
            }
        }
    }
    put('"');
}

} // namespace reel::formats
