// What a TZX block's own bytes must say for its frame to be believed: counts of strings,
// symbols and entries that fill the block exactly, fields that hold one of the values the format
// defines, and jumps, calls and selections that land on a block of the file.

#include "tape/tzx.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <bit>

namespace reel::tape {

namespace {

using ull = unsigned long long;

// Entries of `fixed` bytes plus a text whose length byte stands at `length_at` in the entry,
// from `start` on: how many of `count` fit whole, and where the last whole one ends.
struct Entries {
    std::size_t whole = 0;
    std::size_t end = 0;
};

Entries walk_entries(std::span<const std::uint8_t> body, std::size_t start, std::size_t count,
                     std::size_t fixed, std::size_t length_at) {
    Entries entries{0, start};
    for (; entries.whole < count; ++entries.whole) {
        const std::size_t at = entries.end;
        if (body.size() - at < fixed || body.size() - at - fixed < body[at + length_at]) {
            break;
        }
        entries.end = at + fixed + body[at + length_at];
    }
    return entries;
}

// A run of entries that must fill the rest of the block exactly.
std::string entries_fault(std::span<const std::uint8_t> body, std::size_t start, std::size_t count,
                          std::size_t fixed, std::size_t length_at, const char* what) {
    const Entries entries = walk_entries(body, start, count, fixed, length_at);
    if (entries.whole < count) {
        return strprintf("it announces %zu %s but holds %zu", count, what, entries.whole);
    }
    if (entries.end != body.size()) {
        return strprintf("%zu bytes follow its last of %zu %s", body.size() - entries.end, count,
                         what);
    }
    return {};
}

// A block that a jump, call or selection names, `relative` blocks from `block`; 0 would repeat
// the same block for ever.
std::string target_fault(const TzxBlock& block, std::size_t blocks, std::int16_t relative,
                         const char* verb) {
    if (relative == 0) {
        return strprintf("it %s itself, which never ends", verb);
    }
    const auto target = static_cast<long long>(block.number) + relative;
    if (target < 1 || target > static_cast<long long>(blocks)) {
        return strprintf("it %s block %lld, but the tape's blocks are 1 to %zu", verb, target,
                         blocks);
    }
    return {};
}

std::int16_t relative_at(std::span<const std::uint8_t> body, std::size_t at) {
    return static_cast<std::int16_t>(read_le16(body.data() + at));
}

// Symbols of a generalized data block: each a flag byte and `pulses` pulse lengths.
ull symbol_table_bytes(std::uint32_t symbols, std::uint8_t pulses) {
    return ull{symbols} * (2ull * pulses + 1);
}

std::string generalized_fault(std::span<const std::uint8_t> body) {
    // The DWORD length, then pause, TOTP, NPP, ASP, TOTD, NPD and ASD.
    constexpr std::size_t kFields = 4 + 14;
    if (body.size() < kFields) {
        return strprintf("its length %zu is too short for its 14 bytes of fields", body.size() - 4);
    }
    const std::uint32_t pilot_symbols = read_le32(body.data() + 6);
    const std::uint8_t pilot_pulses = body[10];
    const std::uint32_t pilot_alphabet = body[11] == 0 ? 256 : body[11];
    const std::uint32_t data_symbols = read_le32(body.data() + 12);
    const std::uint8_t data_pulses = body[16];
    const std::uint32_t data_alphabet = body[17] == 0 ? 256 : body[17];
    ull need = kFields - 4;
    if (pilot_symbols > 0) {
        // The alphabet, then each symbol of the stream as a byte and a repeat count word.
        need += symbol_table_bytes(pilot_alphabet, pilot_pulses) + 3ull * pilot_symbols;
    }
    if (data_symbols > 0) {
        // Each data symbol takes as many bits as it needs to tell the alphabet's symbols apart.
        const ull bits = static_cast<ull>(std::bit_width(data_alphabet - 1));
        need += symbol_table_bytes(data_alphabet, data_pulses) + (bits * data_symbols + 7) / 8;
    }
    const ull length = body.size() - 4;
    if (need != length) {
        return strprintf("its %lu pilot and sync symbols and %lu data symbols need %llu bytes, "
                         "its length is %llu",
                         static_cast<unsigned long>(pilot_symbols),
                         static_cast<unsigned long>(data_symbols), need, length);
    }
    return {};
}

std::string fixed_length_fault(std::span<const std::uint8_t> body, std::uint32_t length) {
    const std::uint32_t given = read_le32(body.data());
    if (given != length) {
        return strprintf("its length field says %lu; the block always has %lu",
                         static_cast<unsigned long>(given), static_cast<unsigned long>(length));
    }
    return {};
}

// Groups and loops do not nest, and each end closes the one open.
std::string open_span(bool& open, const char* what) {
    if (open) {
        return strprintf("it starts a %s inside another %s", what, what);
    }
    open = true;
    return {};
}

std::string close_span(bool& open, const char* what) {
    if (!open) {
        return strprintf("it ends a %s that no %s start began", what, what);
    }
    open = false;
    return {};
}

// What the block's own bytes say against its frame, or a field value the format does not define.
std::string contents_fault(const TzxBlock& block) {
    const std::span<const std::uint8_t> body = block.body;
    switch (block.id) {
    case 0x15:
        if (body.size() > 8 && (body[4] == 0 || body[4] > 8)) {
            return strprintf("its last byte uses %u of 8 bits", unsigned{body[4]});
        }
        return {};
    case 0x18: {
        // Pause, sampling rate, compression and pulse count before the data.
        constexpr std::size_t kFields = 4 + 10;
        if (body.size() < kFields) {
            return strprintf("its length %zu is too short for its 10 bytes of fields",
                             body.size() - 4);
        }
        if (body[9] != 1 && body[9] != 2) {
            return strprintf("its compression type %u is neither 1 (RLE) nor 2 (Z-RLE)",
                             unsigned{body[9]});
        }
        return {};
    }
    case 0x19:
        return generalized_fault(body);
    case 0x28:
        if (body.size() < 3) {
            return "its length leaves no room for its count of selections";
        }
        return entries_fault(body, 3, body[2], 3, 2, "selections");
    case 0x2A:
        return fixed_length_fault(body, 0);
    case 0x2B:
        if (std::string fault = fixed_length_fault(body, 1); !fault.empty()) {
            return fault;
        }
        if (body[4] > 1) {
            return strprintf("its signal level %u is neither 0 (low) nor 1 (high)",
                             unsigned{body[4]});
        }
        return {};
    case 0x32:
        if (body.size() < 3) {
            return "its length leaves no room for its count of text strings";
        }
        if (const std::size_t length = read_le16(body.data()); length != body.size() - 2) {
            return strprintf("its length word says %zu bytes, but its %u text strings end after "
                             "%zu; the blocks after it are read from there",
                             length, unsigned{body[2]}, body.size() - 2);
        }
        return entries_fault(body, 3, body[2], 2, 1, "text strings");
    case 0x33:
        for (std::size_t at = 1; at < body.size(); at += 3) {
            if (body[at + 2] > 3) {
                return strprintf("its entry %zu gives the support value %u; only 0 to 3 are "
                                 "defined",
                                 at / 3 + 1, unsigned{body[at + 2]});
            }
        }
        return {};
    case 0x40:
        if (body[0] > 1) {
            return strprintf("its snapshot type %u is neither 0 (.Z80) nor 1 (.SNA)",
                             unsigned{body[0]});
        }
        return {};
    case 0x5A:
        if (!std::equal(kTzxSignature.begin() + 1, kTzxSignature.end(), body.begin())) {
            return "it does not hold the TZX signature after its ID";
        }
        return {};
    default:
        return {};
    }
}

// Where a player goes next: groups and loops that nest or end unopened, a loop of no
// repetitions, jumps, calls and selections that land nowhere. The converters take the blocks in
// file order, so no byte they take depends on it.
std::string flow_fault(const TzxBlock& block, TzxStructure& structure) {
    const std::span<const std::uint8_t> body = block.body;
    switch (block.id) {
    case 0x21:
        return open_span(structure.in_group, "group");
    case 0x22:
        return close_span(structure.in_group, "group");
    case 0x23:
        return target_fault(block, structure.blocks, relative_at(body, 0), "jumps to");
    case 0x24:
        if (std::string fault = open_span(structure.in_loop, "loop"); !fault.empty()) {
            return fault;
        }
        if (read_le16(body.data()) == 0) {
            return "it repeats its blocks 0 times";
        }
        return {};
    case 0x25:
        return close_span(structure.in_loop, "loop");
    case 0x26:
        for (std::size_t at = 2; at < body.size(); at += 2) {
            if (std::string fault =
                    target_fault(block, structure.blocks, relative_at(body, at), "calls");
                !fault.empty()) {
                return fault;
            }
        }
        return {};
    case 0x28:
        for (std::size_t i = 0, at = 3; i < body[2]; ++i, at += 3 + body[at + 2]) {
            if (std::string fault =
                    target_fault(block, structure.blocks, relative_at(body, at), "selects");
                !fault.empty()) {
                return fault;
            }
        }
        return {};
    default:
        return {};
    }
}

} // namespace

TzxFault tzx_block_fault(const TzxBlock& block, TzxStructure& structure) {
    // A block whose contents disagree with its frame has no sound targets to check either.
    if (std::string fault = contents_fault(block); !fault.empty()) {
        return {std::move(fault), false};
    }
    return {flow_fault(block, structure), true};
}

} // namespace reel::tape
