// PZX tapes: reading their blocks as TAP blocks, writing TAP blocks as the ROM saves them.

#include "tape/pzx.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <string_view>

namespace reel::tape {

namespace {

constexpr std::size_t kFrame = 8; // tag and size
constexpr std::size_t kMaxTapBlock = 0xFFFF;

// The ROM's timings, in T-states: pilot pulses for a header and for data, the two syncs, the
// pulses of a 0 and of a 1 bit, the pulse that ends a block, and the gap it wants after it.
constexpr std::uint32_t kHeaderPilots = 8063;
constexpr std::uint32_t kDataPilots = 3223;
constexpr std::uint16_t kPilot = 2168;
constexpr std::uint16_t kSync1 = 667;
constexpr std::uint16_t kSync2 = 735;
constexpr std::uint16_t kZero = 855;
constexpr std::uint16_t kOne = 1710;
constexpr std::uint16_t kTail = 945;
constexpr std::uint32_t kPause = 3'500'000; // a second

using Tag = std::array<char, 4>;

bool tag_is(const Tag& tag, std::string_view name) {
    return std::equal(tag.begin(), tag.end(), name.begin(), name.end());
}

// A run of pulses of one length; pulses of equal length in a row are one run, however the file
// spells them.
struct Run {
    std::uint32_t count = 0;
    std::uint32_t length = 0;
    bool operator==(const Run&) const = default;
};

// The first runs of a PULS block, enough to tell the ROM's lead-in from any other; nothing when
// its last pulse stops inside its words.
struct Pulses {
    std::vector<Run> runs;
    std::size_t count = 0; // runs in the whole block
};
std::optional<Pulses> read_pulses(std::span<const std::uint8_t> body) {
    constexpr std::size_t kKept = 4;
    Pulses pulses;
    std::size_t at = 0;
    const auto word = [&](std::uint32_t& value) {
        if (body.size() - at < 2) {
            return false;
        }
        value = read_le16(&body[at]);
        at += 2;
        return true;
    };
    while (at < body.size()) {
        std::uint32_t count = 1;
        std::uint32_t length = 0;
        std::uint32_t low = 0;
        if (!word(length)) {
            return std::nullopt;
        }
        if (length > 0x8000) {
            count = length & 0x7FFF;
            if (!word(length)) {
                return std::nullopt;
            }
        }
        if (length >= 0x8000) {
            if (!word(low)) {
                return std::nullopt;
            }
            length = (length & 0x7FFF) << 16 | low;
        }
        if (!pulses.runs.empty() && pulses.runs.back().length == length) {
            pulses.runs.back().count += count;
        } else {
            ++pulses.count;
            if (pulses.runs.size() < kKept) {
                pulses.runs.push_back({count, length});
            }
        }
    }
    return pulses;
}

bool rom_lead_in(const Pulses& pulses) {
    return pulses.count == 3 &&
           (pulses.runs[0] == Run{kHeaderPilots, kPilot} ||
            pulses.runs[0] == Run{kDataPilots, kPilot}) &&
           pulses.runs[1] == Run{1, kSync1} && pulses.runs[2] == Run{1, kSync2};
}

// The NUL-apart strings of a PZXT block after its version: a title, then tags and their values.
void read_info(std::span<const std::uint8_t> text, PzxInfo& info) {
    std::vector<std::string> strings;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = std::find(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), 0);
        strings.emplace_back(text.begin() + static_cast<std::ptrdiff_t>(at), end);
        at = static_cast<std::size_t>(end - text.begin()) + 1;
    }
    if (strings.empty()) {
        return;
    }
    info.titles.push_back(strings[0]);
    for (std::size_t i = 1; i < strings.size(); i += 2) {
        info.tags.emplace_back(strings[i], i + 1 < strings.size() ? strings[i + 1] : "");
    }
}

} // namespace

std::string pzx_tag_text(const std::array<char, 4>& tag) {
    std::string text;
    for (const char c : tag) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : strprintf("\\x%02X", byte);
    }
    return text;
}

bool is_pzx(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kTag = "PZXT";
    return bytes.size() >= kTag.size() && std::equal(kTag.begin(), kTag.end(), bytes.begin());
}

PzxTape pzx_to_tap(std::span<const std::uint8_t> bytes, const PzxBlockVisitor& each) {
    PzxTape tape;
    tape.tap.reserve(bytes.size());
    std::size_t offset = 0;
    std::size_t number = 0;
    bool after_lead_in = false; // the block before is the ROM's pilot and syncs
    while (offset < bytes.size()) {
        PzxBlock block;
        block.number = ++number;
        block.offset = offset;
        const auto damage = [&](std::string why, bool cut = false) {
            tape.damaged = PzxDamage{block.number, block.offset, block.tag, std::move(why), cut};
        };
        const std::size_t left = bytes.size() - offset;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    std::min<std::size_t>(left, 4), block.tag.begin());
        if (left < kFrame || read_le32(&bytes[offset + 4]) > left - kFrame) {
            damage("runs past the end of the file", true);
            break;
        }
        block.body = bytes.subspan(offset + kFrame, read_le32(&bytes[offset + 4]));
        offset += kFrame + block.body.size();

        PzxBlockData data;
        const auto warn = [&](PzxWarningKind kind, std::uint32_t detail) {
            data.warning = PzxWarning{kind, block.number, block.offset, block.tag, detail};
        };
        const bool lead_in = after_lead_in;
        after_lead_in = false;
        if (tag_is(block.tag, "PZXT")) {
            if (block.body.size() < 2) {
                damage("is cut short before its version");
                break;
            }
            if (block.body[0] != kPzxMajor) {
                damage(strprintf("has version %u.%u, which this reader does not know",
                                 unsigned{block.body[0]}, unsigned{block.body[1]}));
                break;
            }
            if (block.number == 1) {
                tape.info.major = block.body[0];
                tape.info.minor = block.body[1];
            }
            read_info(block.body.subspan(2), tape.info);
        } else if (tag_is(block.tag, "PULS")) {
            const std::optional<Pulses> pulses = read_pulses(block.body);
            if (!pulses) {
                damage("ends inside its last pulse");
                break;
            }
            after_lead_in = rom_lead_in(*pulses);
        } else if (tag_is(block.tag, "DATA")) {
            const auto body = block.body;
            if (body.size() < 8) {
                damage("is cut short inside its header");
                break;
            }
            const std::uint32_t bits = read_le32(&body[0]) & 0x7FFF'FFFF;
            const std::size_t p0 = body[6];
            const std::size_t p1 = body[7];
            const std::size_t sequences = 8 + 2 * (p0 + p1);
            if (sequences > body.size()) {
                damage("is cut short inside its bit pulses");
                break;
            }
            const std::size_t needed = (std::size_t{bits} + 7) / 8;
            if (needed > body.size() - sequences) {
                damage(strprintf("needs %zu bytes for its %u bits but holds %zu", needed,
                                 unsigned{bits}, body.size() - sequences));
                break;
            }
            const auto pulse = [&](std::size_t i) { return read_le16(&body[8 + 2 * i]); };
            const bool rom = lead_in && p0 == 2 && p1 == 2 && read_le16(&body[4]) == kTail &&
                             pulse(0) == kZero && pulse(1) == kZero && pulse(2) == kOne &&
                             pulse(3) == kOne;
            if (bits % 8 != 0) {
                warn(PzxWarningKind::partial_byte, bits % 8);
            } else if (needed > kMaxTapBlock) {
                warn(PzxWarningKind::too_long, static_cast<std::uint32_t>(needed));
            } else {
                data.taken = true;
                data.data = body.subspan(sequences, needed);
                if (!rom) {
                    warn(PzxWarningKind::turbo, 0);
                }
            }
        } else if (!tag_is(block.tag, "PAUS") && !tag_is(block.tag, "BRWS") &&
                   !tag_is(block.tag, "STOP")) {
            warn(PzxWarningKind::unknown_tag, 0);
        }
        if (each) {
            each(block, data);
        }
        if (data.warning) {
            tape.warnings.push_back(*data.warning);
        }
        if (data.taken) {
            const auto length = static_cast<std::uint16_t>(data.data.size());
            tape.tap.push_back(static_cast<std::uint8_t>(length));
            tape.tap.push_back(static_cast<std::uint8_t>(length >> 8));
            tape.tap.insert(tape.tap.end(), data.data.begin(), data.data.end());
            tape.places.push_back({block.number, block.offset});
        }
    }
    return tape;
}

std::optional<PzxDamage> pzx_damage(std::span<const std::uint8_t> bytes) {
    return pzx_to_tap(bytes).damaged;
}

bool pzx_is_whole(std::span<const std::uint8_t> bytes) {
    return is_pzx(bytes) && !pzx_damage(bytes);
}

std::string pzx_block_text(std::size_t number, const std::array<char, 4>& tag, std::size_t offset) {
    return strprintf("PZX block %zu (%s) at offset %zu", number, pzx_tag_text(tag).c_str(), offset);
}

std::string pzx_warning_text(const PzxWarning& warning) {
    const std::string block = pzx_block_text(warning.number, warning.tag, warning.offset);
    switch (warning.kind) {
    case PzxWarningKind::turbo:
        return block + " is taken without its timing, which is not the ROM's";
    case PzxWarningKind::partial_byte:
        return block + strprintf(" skipped: its last byte uses %u of 8 bits", warning.detail);
    case PzxWarningKind::too_long:
        return block + strprintf(" skipped: its %u bytes do not fit a TAP block", warning.detail);
    case PzxWarningKind::unknown_tag:
        break;
    }
    return block + " skipped: a tag this reader does not know";
}

std::string pzx_damage_text(const PzxDamage& damage) {
    return pzx_block_text(damage.number, damage.tag, damage.offset) + " " + damage.why;
}

namespace {

// Starts a block of `size` bytes after its frame.
std::uint8_t* put_frame(ByteBuffer& out, std::string_view tag, std::size_t size) {
    const std::size_t at = out.size();
    out.resize(at + kFrame + size);
    std::copy(tag.begin(), tag.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    write_le32(&out[at + 4], static_cast<std::uint32_t>(size));
    return &out[at + kFrame];
}

} // namespace

void append_pzx_header(ByteBuffer& out) {
    std::uint8_t* body = put_frame(out, "PZXT", 2);
    body[0] = kPzxMajor;
    body[1] = kPzxMinor;
}

void append_tap_as_pzx(ByteBuffer& out, std::span<const std::uint8_t> tap) {
    std::size_t offset = 0;
    while (tap.size() - offset >= 2) {
        const std::size_t length = read_le16(&tap[offset]);
        if (length > tap.size() - offset - 2) {
            break;
        }
        const auto data = tap.subspan(offset + 2, length);
        offset += 2 + length;

        // The ROM saves a header (flag below 0x80) with the longer pilot.
        const bool header = !data.empty() && data[0] < 0x80;
        std::uint8_t* puls = put_frame(out, "PULS", 8);
        write_le16(puls,
                   static_cast<std::uint16_t>(0x8000 | (header ? kHeaderPilots : kDataPilots)));
        write_le16(puls + 2, kPilot);
        write_le16(puls + 4, kSync1);
        write_le16(puls + 6, kSync2);

        std::uint8_t* bits = put_frame(out, "DATA", 16 + length);
        // An odd number of pulses came before: the data starts high.
        write_le32(bits, 0x8000'0000u | static_cast<std::uint32_t>(length * 8));
        write_le16(bits + 4, kTail);
        bits[6] = 2;
        bits[7] = 2;
        write_le16(bits + 8, kZero);
        write_le16(bits + 10, kZero);
        write_le16(bits + 12, kOne);
        write_le16(bits + 14, kOne);
        std::copy(data.begin(), data.end(), bits + 16);

        write_le32(put_frame(out, "PAUS", 4), kPause);
    }
}

} // namespace reel::tape
