#pragma once
// The one shape a file has between containers: a Spectrum file as a tape holds it. Every
// tape codec reads into it and writes from it, and every disk format stores it and gives it
// back, so that moving a file between any two containers is a read and an add, with the
// format's own rules on each side.

#include "common/memory.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// A name at its container's length, padded as the container pads it.
struct FileName {
    std::vector<std::uint8_t> bytes; // exactly form.length of them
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
    std::vector<std::uint8_t> name;
    auto operator<=>(const FileKey&) const = default;
};

} // namespace reel::formats
