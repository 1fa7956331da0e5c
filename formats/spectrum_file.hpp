#pragma once
// The one shape a file has between containers: a Spectrum file as a tape holds it. Every
// tape codec reads into it and writes from it, and every disk format stores it and gives it
// back, so that moving a file between any two containers is a read and an add, with the
// format's own rules on each side.

#include "common/memory.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>

namespace reel::formats {

// How a container keeps a file's name: how many bytes, and the byte that pads a shorter one.
// Tape and MB-02 names are 10 bytes padded with spaces; D80 pads with zero bytes; TR-DOS has 8
// and a type letter; +3DOS 8 and 3.
struct NameForm {
    std::uint8_t length = 10;
    std::uint8_t pad = ' ';
    bool operator==(const NameForm&) const = default;
};
inline constexpr NameForm kTapeNames{10, ' '};

// A name's bytes, held in place: every Spectrum format's names fit in 16 bytes, and a conversion
// makes thousands of names, which would otherwise each be an allocation. Bytes beyond the 16
// are not kept.
class NameBytes {
public:
    static constexpr std::size_t kCapacity = 16;

    NameBytes() = default;
    NameBytes(std::initializer_list<std::uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }
    template <std::input_iterator It> NameBytes(It first, It last) { assign(first, last); }

    template <std::input_iterator It> void assign(It first, It last) {
        size_ = 0;
        for (; first != last && size_ < kCapacity; ++first) {
            bytes_[size_++] = static_cast<std::uint8_t>(*first);
        }
    }
    void assign(std::size_t count, std::uint8_t value) {
        size_ = static_cast<std::uint8_t>(std::min(count, kCapacity));
        std::fill_n(bytes_.begin(), size_, value);
    }

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* begin() { return bytes_.data(); }
    std::uint8_t* end() { return bytes_.data() + size_; }
    const std::uint8_t* begin() const { return bytes_.data(); }
    const std::uint8_t* end() const { return bytes_.data() + size_; }
    std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }

    friend bool operator==(const NameBytes& a, const NameBytes& b) {
        return std::ranges::equal(a, b);
    }
    friend std::strong_ordering operator<=>(const NameBytes& a, const NameBytes& b) {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::array<std::uint8_t, kCapacity> bytes_{};
    std::uint8_t size_ = 0;
};

// A name at its container's length, padded as the container pads it.
struct FileName {
    NameBytes bytes; // exactly form.length of them
    NameForm form = kTapeNames;

    // The bytes given, cut at the form's length, then padded.
    static FileName padded(std::span<const std::uint8_t> given, NameForm form) {
        FileName name;
        name.form = form;
        name.bytes.assign(form.length, form.pad);
        std::copy_n(given.begin(), std::min(given.size(), name.bytes.size()), name.bytes.begin());
        return name;
    }
    // The bytes without the trailing run of padding (spaces and zero bytes both, since tape
    // names carry either): what ls shows and what a typed name is matched against.
    std::span<const std::uint8_t> trimmed() const {
        std::size_t end = bytes.size();
        while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == 0)) {
            --end;
        }
        return std::span(bytes).first(end);
    }
    bool operator==(const FileName&) const = default;
};

// A file as a tape holds it: an optional 17-byte header block, and a data block of a flag and
// its bytes. A header alone (no data block) is a file too; so is a data block without header.
struct SpectrumFile {
    std::optional<tape::TapeHeader> header;
    // The data block's flag; nothing when the file is its header block alone.
    std::optional<std::uint8_t> flag;
    // The data block's payload. Containers whose lengths go beyond a tape header's 16 bits keep
    // the true length here; the header keeps the tape's.
    ByteBuffer data;

    bool has_data() const { return flag.has_value(); }
};

// What tells files of a directory apart (the type the container keeps and the name bytes), as
// the converters look for a name stored twice.
struct FileKey {
    std::uint8_t type = 0;
    NameBytes name;
    auto operator<=>(const FileKey&) const = default;
};

} // namespace reel::formats
