// TZX tapes: the block table, reading blocks as TAP blocks, writing TAP blocks as TZX.

#include "tape/tzx.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <utility>

namespace reel::tape {

namespace {

using enum TzxAction;

// The format's block types. Lengths count the bytes after the ID: {id, name, base, count at,
// count width, count unit, action}.
//
// 0x16 and 0x17 (C64 data, long deprecated) start with a DWORD that readers disagree on: it is
// taken here as the length of the rest of the block, not counting itself, so DWORD + 4 bytes
// follow the ID. That is the rule of every block added after version 1.0 and of unknown IDs, so
// these blocks end where a reader that never heard of them would end them; the other reading
// (the DWORD counting itself) cannot frame a DWORD below 4 at all.
constexpr TzxBlockType kTypes[] = {
    {0x10, "standard speed data", 4, 2, 2, 1, take, 0},
    {0x11, "turbo speed data", 0x12, 0x0F, 3, 1, take_whole_bytes, 0x0C},
    {0x12, "pure tone", 4, 0, 0, 1, skip_quietly, 0},
    {0x13, "pulse sequence", 1, 0, 1, 2, skip_quietly, 0},
    {0x14, "pure data", 0x0A, 7, 3, 1, take_whole_bytes, 4},
    {0x15, "direct recording", 8, 5, 3, 1, skip_with_warning, 0},
    {0x16, "C64 ROM type data", 4, 0, 4, 1, skip_with_warning, 0},
    {0x17, "C64 turbo data", 4, 0, 4, 1, skip_with_warning, 0},
    {0x18, "CSW recording", 4, 0, 4, 1, skip_with_warning, 0},
    {0x19, "generalized data", 4, 0, 4, 1, skip_with_warning, 0},
    {0x20, "pause", 2, 0, 0, 1, skip_quietly, 0},
    {0x21, "group start", 1, 0, 1, 1, skip_quietly, 0},
    {0x22, "group end", 0, 0, 0, 1, skip_quietly, 0},
    {0x23, "jump", 2, 0, 0, 1, skip_quietly, 0},
    {0x24, "loop start", 2, 0, 0, 1, skip_quietly, 0},
    {0x25, "loop end", 0, 0, 0, 1, skip_quietly, 0},
    {0x26, "call sequence", 2, 0, 2, 2, skip_quietly, 0},
    {0x27, "return from sequence", 0, 0, 0, 1, skip_quietly, 0},
    {0x28, "select block", 2, 0, 2, 1, skip_quietly, 0},
    {0x2A, "stop the tape if in 48K mode", 4, 0, 0, 1, skip_quietly, 0},
    {0x2B, "set signal level", 5, 0, 0, 1, skip_quietly, 0},
    {0x30, "text description", 1, 0, 1, 1, skip_quietly, 0},
    {0x31, "message", 2, 1, 1, 1, skip_quietly, 0},
    {0x32, "archive info", 2, 0, 2, 1, skip_quietly, 0},
    {0x33, "hardware type", 1, 0, 1, 3, skip_quietly, 0},
    {0x34, "emulation info", 8, 0, 0, 1, skip_quietly, 0},
    {0x35, "custom info", 0x14, 0x10, 4, 1, skip_quietly, 0},
    // A snapshot holds memory, not tape blocks.
    {0x40, "snapshot", 4, 1, 3, 1, skip_with_warning, 0},
    // The header of another TZX file appended to this one.
    {0x5A, "glue", 9, 0, 0, 1, skip_quietly, 0},
};

constexpr TzxBlockType kUnknown = {0, "unknown", 4, 0, 4, 1, skip_with_warning, 0};

std::uint32_t read_count(const std::uint8_t* p, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return value;
}

// A TAP length word counts flag, payload and checksum.
constexpr std::size_t kMaxTapBlock = 0xFFFF;

} // namespace

bool is_tzx(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= kTzxSignature.size() &&
           std::equal(kTzxSignature.begin(), kTzxSignature.end(), bytes.begin());
}

std::span<const TzxBlockType> tzx_block_types() {
    return kTypes;
}

const TzxBlockType& tzx_block_type(std::uint8_t id) {
    const auto found = std::ranges::find(kTypes, id, &TzxBlockType::id);
    return found != std::end(kTypes) ? *found : kUnknown;
}

namespace {

constexpr std::uint8_t kArchiveInfo = 0x32;

// Where the block at `at` ends by its type's length rule; nothing when that is past the file.
std::optional<std::size_t> rule_end(std::span<const std::uint8_t> bytes, std::size_t at) {
    const TzxBlockType& type = tzx_block_type(bytes[at]);
    const std::size_t start = at + 1;
    const std::size_t left = bytes.size() - start;
    // 64 bits: a 32-bit count plus its base must not wrap.
    std::uint64_t length = type.base;
    if (type.width > 0) {
        if (left < std::size_t{type.count_at} + type.width) {
            return std::nullopt;
        }
        length +=
            std::uint64_t{type.unit} * read_count(bytes.data() + start + type.count_at, type.width);
    }
    if (length > left) {
        return std::nullopt;
    }
    return start + static_cast<std::size_t>(length);
}

// Where the archive-info block at `at` ends by its own text strings (after its length word and
// count, each an ID, a length byte and the text); nothing when they run past the file.
std::optional<std::size_t> strings_end(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::size_t end = at + 1 + 3;
    if (end > bytes.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < bytes[at + 3]; ++i) {
        if (bytes.size() - end < 2 || bytes.size() - end - 2 < bytes[end + 1]) {
            return std::nullopt;
        }
        end += 2 + bytes[end + 1];
    }
    return end;
}

// The archive-info blocks to frame by their strings so that the blocks chain to the end of the
// file, or nothing when no choice does. Each block offset is walked from at most once: a second
// arrival means every way on from there already failed, so the search stays linear however
// many such blocks the file holds.
std::optional<std::vector<std::size_t>> chain_by_strings(std::span<const std::uint8_t> bytes) {
    struct Branch {
        std::size_t block;
        std::size_t end;   // where its strings end
        std::size_t taken; // the choices before it on its way
    };
    std::vector<bool> walked(bytes.size());
    std::vector<Branch> branches;
    std::vector<std::size_t> taken;
    std::size_t at = kTzxHeaderSize;
    while (true) {
        if (at == bytes.size()) {
            return taken;
        }
        if (!walked[at]) {
            walked[at] = true;
            const std::optional<std::size_t> end = rule_end(bytes, at);
            if (bytes[at] == kArchiveInfo) {
                if (const auto strings = strings_end(bytes, at); strings && strings != end) {
                    branches.push_back({at, *strings, taken.size()});
                }
            }
            if (end) {
                at = *end;
                continue;
            }
        }
        if (branches.empty()) {
            return std::nullopt;
        }
        const Branch branch = branches.back();
        branches.pop_back();
        taken.resize(branch.taken);
        taken.push_back(branch.block);
        at = branch.end;
    }
}

// The next block's frame, its contents unchecked.
std::optional<TzxBlock> next_framed_block(TzxReader& reader) {
    const std::size_t size = reader.bytes.size();
    if (reader.damaged || reader.offset >= size) {
        return std::nullopt;
    }
    TzxBlock block;
    block.number = ++reader.number;
    block.offset = reader.offset;
    block.id = reader.bytes[reader.offset];
    block.type = &tzx_block_type(block.id);
    const std::optional<std::size_t> end =
        std::ranges::binary_search(reader.framed_by_strings, block.offset)
            ? strings_end(reader.bytes, block.offset)
            : rule_end(reader.bytes, block.offset);
    if (!end) {
        reader.damaged = block;
        return std::nullopt;
    }
    block.body = reader.bytes.subspan(block.offset + 1, *end - block.offset - 1);
    reader.offset = *end;
    return block;
}

} // namespace

TzxReader make_tzx_reader(std::span<const std::uint8_t> bytes) {
    TzxReader reader;
    reader.bytes = bytes;
    if (bytes.size() < kTzxHeaderSize) {
        reader.damaged = TzxBlock{};
        return reader;
    }
    // Jumps and calls are checked against the blocks of the whole file.
    const auto count_blocks = [&reader] {
        TzxReader count = reader;
        while (next_framed_block(count)) {
        }
        return count;
    };
    TzxReader count = count_blocks();
    if (count.damaged) {
        if (auto framed = chain_by_strings(bytes)) {
            reader.framed_by_strings = std::move(*framed);
            count = count_blocks();
        }
    }
    reader.structure.blocks = count.number - (count.damaged ? 1 : 0);
    return reader;
}

std::optional<TzxBlock> next_tzx_block(TzxReader& reader) {
    std::optional<TzxBlock> block = next_framed_block(reader);
    if (block) {
        TzxFault fault = tzx_block_fault(*block, reader.structure);
        block->fault = std::move(fault.text);
        block->fault_in_flow = fault.flow && !block->fault.empty();
    }
    return block;
}

TzxBlockData tzx_block_data(const TzxBlock& block) {
    const TzxBlockType& type = *block.type;
    TzxBlockData result;
    const auto warn = [&](TzxWarningKind kind, std::uint32_t detail) {
        result.warning = TzxWarning{kind, block.number, block.offset, block.id, detail, {}};
        return result;
    };
    if (!block.fault.empty() && (type.action == skip_quietly || type.action == skip_with_warning)) {
        warn(TzxWarningKind::malformed, 0);
        result.warning->fault = block.fault;
        return result;
    }
    switch (type.action) {
    case skip_quietly:
        return result;
    case skip_with_warning:
        return warn(&type == &kUnknown ? TzxWarningKind::unknown_id : TzxWarningKind::not_data, 0);
    case take_whole_bytes: {
        const std::uint8_t used_bits = block.body[type.bits_at];
        const std::size_t count = block.body.size() - type.base;
        if (used_bits != 8) {
            return warn(TzxWarningKind::partial_byte, used_bits);
        }
        if (count > kMaxTapBlock) {
            return warn(TzxWarningKind::too_long, static_cast<std::uint32_t>(count));
        }
        break;
    }
    case take:
        break;
    }
    result.taken = true;
    result.data = block.body.subspan(type.base);
    return result;
}

TzxTape tzx_to_tap(std::span<const std::uint8_t> bytes, const TzxBlockVisitor& each) {
    TzxTape tape;
    TzxReader reader = make_tzx_reader(bytes);
    if (reader.damaged) {
        tape.damaged = reader.damaged;
        return tape;
    }
    if (bytes[8] != kTzxMajor) {
        tape.warnings.push_back({TzxWarningKind::version,
                                 0,
                                 8,
                                 0,
                                 static_cast<std::uint32_t>(bytes[8] << 8 | bytes[9]),
                                 {}});
    }
    // Every taken block is shorter in TAP form (a length word in place of an ID and more).
    tape.tap.reserve(bytes.size());
    while (const auto block = next_tzx_block(reader)) {
        const TzxBlockData data = tzx_block_data(*block);
        if (each) {
            each(*block, data);
        }
        if (data.warning) {
            tape.warnings.push_back(*data.warning);
        }
        if (data.taken) {
            const auto length = static_cast<std::uint16_t>(data.data.size());
            tape.tap.push_back(static_cast<std::uint8_t>(length));
            tape.tap.push_back(static_cast<std::uint8_t>(length >> 8));
            tape.tap.insert(tape.tap.end(), data.data.begin(), data.data.end());
            tape.places.push_back({block->number, block->offset});
        }
    }
    tape.damaged = reader.damaged;
    return tape;
}

std::optional<TzxBlock> tzx_damage(std::span<const std::uint8_t> bytes) {
    TzxReader reader = make_tzx_reader(bytes);
    while (next_tzx_block(reader)) {
    }
    return reader.damaged;
}

bool tzx_is_whole(std::span<const std::uint8_t> bytes) {
    return is_tzx(bytes) && !tzx_damage(bytes);
}

std::string tzx_block_text(std::size_t number, std::uint8_t id, std::size_t offset) {
    return strprintf("TZX block %zu (ID 0x%02X, %s) at offset %zu", number, unsigned{id},
                     tzx_block_type(id).name, offset);
}

std::string tzx_warning_text(const TzxWarning& warning) {
    if (warning.kind == TzxWarningKind::version) {
        return strprintf(
            "TZX version %u.%02u is not 1.x; its blocks are read as version 1 has them",
            warning.detail >> 8, warning.detail & 0xFF);
    }
    const std::string block =
        tzx_block_text(warning.number, warning.id, warning.offset) + " skipped: ";
    switch (warning.kind) {
    case TzxWarningKind::partial_byte:
        return block + strprintf("its last byte uses %u of 8 bits", warning.detail);
    case TzxWarningKind::too_long:
        return block + strprintf("its %u bytes do not fit a TAP block", warning.detail);
    case TzxWarningKind::unknown_id:
        return block + "an ID this reader does not know";
    case TzxWarningKind::malformed:
        return block + "it is malformed: " + warning.fault;
    case TzxWarningKind::not_data:
    case TzxWarningKind::version:
        break;
    }
    return block + "its contents cannot become a TAP block byte for byte";
}

std::string tzx_damage_text(const TzxBlock& damaged) {
    if (damaged.number == 0) {
        return "the TZX header is cut short";
    }
    return tzx_block_text(damaged.number, damaged.id, damaged.offset) +
           " runs past the end of the file";
}

std::array<std::uint8_t, kTzxHeaderSize> tzx_file_header() {
    std::array<std::uint8_t, kTzxHeaderSize> header{};
    std::copy(kTzxSignature.begin(), kTzxSignature.end(), header.begin());
    header[8] = kTzxMajor;
    header[9] = kTzxMinor;
    return header;
}

std::array<std::uint8_t, 3> tzx_standard_block_prefix(std::uint16_t pause_ms) {
    std::array<std::uint8_t, 3> prefix{0x10, 0, 0};
    write_le16(&prefix[1], pause_ms);
    return prefix;
}

void append_tap_as_tzx(ByteBuffer& out, std::span<const std::uint8_t> tap) {
    const auto prefix = tzx_standard_block_prefix();
    std::size_t offset = 0;
    while (tap.size() - offset >= 2) {
        const std::size_t end = offset + 2 + read_le16(&tap[offset]);
        if (end > tap.size()) {
            break;
        }
        out.insert(out.end(), prefix.begin(), prefix.end());
        out.insert(out.end(), tap.begin() + static_cast<std::ptrdiff_t>(offset),
                   tap.begin() + static_cast<std::ptrdiff_t>(end));
        offset = end;
    }
}

} // namespace reel::tape
