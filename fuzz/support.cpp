// What every fuzz target shares: in-memory files, input fields, and the models runs are held to.

#include "fuzz/support.hpp"

#include "common/bytes.hpp"
#include "d80/check.hpp"
#include "mb02/check.hpp"
#include "mb02/volume.hpp"
#include "tape/tzx.hpp"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace reel::fuzz {

std::uint8_t Input::byte() {
    if (rest_.empty()) {
        return 0;
    }
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
}

std::uint16_t Input::word() {
    const std::uint8_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
}

Bytes Input::field() {
    // The length word is taken first: were it read within the call to min, the compiler could
    // measure what is left before the word is taken off it.
    const std::size_t announced = word();
    const std::size_t size = std::min(announced, rest_.size());
    Bytes bytes(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(size));
    rest_ = rest_.subspan(size);
    return bytes;
}

Bytes Input::rest() {
    Bytes bytes(rest_.begin(), rest_.end());
    rest_ = {};
    return bytes;
}

MemoryFileSystem& files() {
    static MemoryFileSystem system;
    return system;
}

std::vector<std::string> scratch_entries() {
    return files().paths();
}

void clear_scratch() {
    files() = MemoryFileSystem();
}

void put(const std::string& path, std::span<const std::uint8_t> bytes) {
    files().put(path, bytes);
}

ByteBuffer take(const std::string& path) {
    return std::move(files().find(path)->bytes);
}

const ByteBuffer* get(const std::string& path) {
    const MemoryFileSystem::Node* node = files().find(path);
    return node == nullptr ? nullptr : &node->bytes;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "\n*** invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void require_entries(const std::vector<std::string>& names) {
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    const auto found = scratch_entries();
    if (found != expected) {
        std::string text = "scratch directory holds:";
        for (const auto& name : found) {
            text += " " + name;
        }
        fail(text);
    }
}

std::string mb02_problems(std::span<const std::uint8_t> image) {
    std::string text;
    for (const auto& problem : find_problems(image)) {
        text += describe(problem) + "\n";
    }
    return text;
}

std::string d80_problems(std::span<const std::uint8_t> image) {
    std::string text;
    for (const auto& problem : d80::find_problems(image)) {
        text += describe(problem) + "\n";
    }
    return text;
}

Bytes overlay(Bytes base, std::span<const std::uint8_t> patch) {
    std::copy_n(patch.begin(), std::min(patch.size(), base.size()), base.begin());
    return base;
}

namespace {

std::optional<Layout> layout_of(const Mb02Image& image) {
    if (image.sector_count() == 0) {
        return std::nullopt;
    }
    const Layout layout = layout_from_boot(image.sector(0));
    if (!layout_fits(layout, image.sector_count())) {
        return std::nullopt;
    }
    return layout;
}

} // namespace

void seal_mb02(Bytes& bytes) {
    Mb02Image image{std::move(bytes)};
    if (const auto layout = layout_of(image)) {
        auto root = image.sector(layout->root_sector);
        for (std::size_t d = 0; d < kRootSlots; ++d) {
            Mb02RootSlot slot = decode_root_slot(root, d);
            if (!slot.exists() || !image.has_sector(slot.first_sector())) {
                continue;
            }
            slot.name_check = xor_bytes(image.sector(slot.first_sector()).subspan(6, 10));
            encode_root_slot(slot, root, d);
        }
        auto first = fat_copy(image, layout->first_fat, *layout);
        first[1] = fat_checksum(first);
        auto second = fat_copy(image, layout->second_fat, *layout);
        std::copy(first.begin(), first.end(), second.begin());
    }
    bytes = std::move(image.bytes);
}

void require_mb02_changes_confined(const Mb02Image& before, std::span<const std::uint8_t> after,
                                   const Layout& layout, std::size_t directory) {
    require(before.bytes.size() >= after.size(), "the image grew");
    const std::size_t sectors = after.size() / kSectorSize;
    std::vector<bool> allowed(sectors, false);
    const auto fat = fat_copy(before, layout.first_fat, layout);
    for (std::uint32_t s = 2; s < sectors; ++s) {
        allowed[s] = is_reserved(layout, s) || fat_is_free(fat_word(fat, s));
    }
    const Mb02RootSlot slot = decode_root_slot(before.sector(layout.root_sector), directory);
    if (slot.exists()) {
        for (const std::uint32_t s : model_chain(before, layout, slot.first_sector()).sectors) {
            if (s < sectors) {
                allowed[s] = true;
            }
        }
    }
    for (std::size_t s = 0; s < sectors; ++s) {
        const auto offset = static_cast<std::ptrdiff_t>(s * kSectorSize);
        if (!allowed[s] && !std::equal(after.begin() + offset, after.begin() + offset + kSectorSize,
                                       before.bytes.begin() + offset)) {
            fail("sector " + std::to_string(s) + " changed though it was neither free nor part " +
                 "of directory " + std::to_string(directory) + " nor of the layout");
        }
    }
}

std::vector<Mb02DirEntry> added_entries(const Mb02Image& before, const Mb02Image& after,
                                        const Layout& layout, std::size_t directory) {
    std::vector<std::uint32_t> old_sectors;
    if (before.has_sector(layout.root_sector)) {
        const Mb02RootSlot old_slot =
            decode_root_slot(before.sector(layout.root_sector), directory);
        if (old_slot.exists()) {
            old_sectors = model_chain(before, layout, old_slot.first_sector()).sectors;
        }
    }
    const Mb02RootSlot slot = decode_root_slot(after.sector(layout.root_sector), directory);
    require(slot.exists(), "the directory does not exist after a successful run");
    const ModelChain chain = model_chain(after, layout, slot.first_sector());
    require(chain.whole, "the directory chain is broken after the run");
    std::vector<Mb02DirEntry> entries;
    for (const std::uint32_t sector : chain.sectors) {
        const bool held_before =
            std::find(old_sectors.begin(), old_sectors.end(), sector) != old_sectors.end();
        for (std::size_t i = 0; i < kEntriesPerSector; ++i) {
            const std::size_t offset = sector * kSectorSize + i * kEntrySize;
            const auto bytes = std::span(after.bytes).subspan(offset, kEntrySize);
            const bool changed =
                !held_before || offset + kEntrySize > before.bytes.size() ||
                !std::equal(bytes.begin(), bytes.end(), before.bytes.begin() + offset);
            if (changed && (bytes[0] == kEntryTapeFile || bytes[0] == kEntryHeaderless)) {
                entries.push_back(decode_entry(bytes));
            }
        }
    }
    return entries;
}

ModelChain model_chain(const Mb02Image& image, const Layout& layout, std::uint32_t first,
                       std::vector<bool>* claimed) {
    ModelChain chain;
    const auto fat = fat_copy(image, layout.first_fat, layout);
    const std::size_t sectors = std::min<std::size_t>(image.sector_count(), fat.size() / 2);
    std::vector<bool> passed(sectors, false);
    std::uint32_t s = first;
    for (;;) {
        const bool layout_sector =
            s < 2 || s == layout.root_sector ||
            (s >= layout.first_fat && s < layout.first_fat + layout.fat_sectors) ||
            (s >= layout.second_fat && s < layout.second_fat + layout.fat_sectors);
        if (s >= sectors || layout_sector || passed[s]) {
            return chain;
        }
        if (claimed != nullptr) {
            if ((*claimed)[s]) {
                chain.crossed = true;
                return chain;
            }
            (*claimed)[s] = true;
        }
        passed[s] = true;
        chain.sectors.push_back(s);
        const std::uint16_t word = static_cast<std::uint16_t>(fat[2 * s] | fat[2 * s + 1] << 8);
        if ((word & 0x8000) == 0 || word >= 0xFF00) {
            return chain;
        }
        if ((word & 0x4000) == 0) {
            chain.whole = true;
            chain.end = word;
            return chain;
        }
        s = word & 0x3FFF;
    }
}

std::optional<Bytes> mb02_file_bytes(const Mb02Image& image, const Layout& layout,
                                     std::uint32_t first, std::uint32_t length) {
    const ModelChain chain = model_chain(image, layout, first);
    if (!chain.whole || chain.sectors.size() * kSectorSize < std::size_t{length}) {
        return std::nullopt;
    }
    Bytes bytes;
    for (const std::uint32_t s : chain.sectors) {
        const auto sector = image.sector(s);
        const std::size_t take = std::min<std::size_t>(kSectorSize, length - bytes.size());
        bytes.insert(bytes.end(), sector.begin(),
                     sector.begin() + static_cast<std::ptrdiff_t>(take));
    }
    return bytes;
}

} // namespace reel::fuzz

namespace reel::fuzz {

namespace {

// Table value n of a D80 image: twelve bits, 341 values to each of the table sectors 1-5; a
// value whose bytes lie past the file's end reads them as the zeros a loader puts there.
std::uint16_t d80_value(std::span<const std::uint8_t> image, std::uint32_t n) {
    if (n >= 1705) {
        return 0xDDD; // the table names no sector past 1704
    }
    const std::size_t in_sector = n % 341;
    const std::size_t at = 512 * (1 + n / 341) + in_sector * 3 / 2;
    const auto byte = [&](std::size_t i) -> unsigned { return i < image.size() ? image[i] : 0; };
    if (in_sector % 2 == 0) {
        // The low byte, then the high nibble in the upper half of the byte the two share.
        return static_cast<std::uint16_t>(byte(at) | (byte(at + 1) >> 4) << 8);
    }
    // The high nibble in the lower half of the shared byte, then the low byte.
    return static_cast<std::uint16_t>((byte(at) & 0x0F) << 8 | byte(at + 1));
}

} // namespace

void require_d80_changes_confined(const Bytes& before_bytes, const Bytes& after) {
    Bytes before = before_bytes;
    before.resize(std::max(before.size(), after.size()), 0);
    for (std::size_t s = 0; s * 512 < after.size(); ++s) {
        const bool allowed = (s >= 1 && s <= 13) ||
                             (s >= 14 && d80_value(before, static_cast<std::uint32_t>(s)) == 0);
        const auto offset = static_cast<std::ptrdiff_t>(s * 512);
        if (!allowed && !std::equal(after.begin() + offset, after.begin() + offset + 512,
                                    before.begin() + offset)) {
            fail("D80 sector " + std::to_string(s) + " changed though it was not free");
        }
    }
}

// Written from the format's description, not from the extractor: the sectors of a file are
// data sectors (14 and up; 0-13 hold the system sector, the table and the directory), each
// named by the table value of the sector before it. A value of 0xE00 + n ends the file in that
// sector with n bytes (0: all 512); 0x000 (free), 0xC00 (the one sector of an empty file),
// 0xDDD (unavailable) and 0xDFF (bad) lead nowhere; any other value is the next sector. A
// file's chain passes no sector twice, holds at least its length in bytes, and the bytes it
// gives lie in the image file; what the chain holds past the length is no part of the file.
std::optional<Bytes> d80_chain_bytes(std::span<const std::uint8_t> image, std::uint32_t first,
                                     std::uint32_t length) {
    if (length == 0) {
        return Bytes{}; // an empty file's chain is not read
    }
    // The extractor reads at most 1880 sectors (94 tracks x 10 sectors x 2 sides).
    image = image.first(std::min<std::size_t>(image.size(), 1880 * 512));
    struct Piece {
        std::uint32_t sector;
        std::size_t used;
    };
    std::vector<Piece> chain;
    std::set<std::uint32_t> passed;
    for (std::uint32_t s = first;;) {
        if (s < 14 || s >= 1705 || !passed.insert(s).second) {
            return std::nullopt;
        }
        const std::uint16_t v = d80_value(image, s);
        if (v >= 0xE00) {
            chain.push_back({s, v == 0xE00 ? 512u : v - 0xE00u});
            break;
        }
        if (v == 0x000 || v == 0xC00 || v == 0xDDD || v == 0xDFF) {
            return std::nullopt;
        }
        chain.push_back({s, 512});
        s = v;
    }
    Bytes bytes;
    for (const Piece& piece : chain) {
        const std::size_t take = std::min<std::size_t>(piece.used, length - bytes.size());
        const std::size_t at = std::size_t{piece.sector} * 512;
        if (take == 0) {
            continue;
        }
        if (at + take > image.size()) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                     image.begin() + static_cast<std::ptrdiff_t>(at + take));
    }
    if (bytes.size() != length) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::vector<TapeBlockView>> whole_blocks(std::span<const std::uint8_t> tape) {
    std::vector<TapeBlockView> blocks;
    std::size_t at = 0;
    while (at < tape.size()) {
        if (tape.size() - at < 4) {
            return std::nullopt;
        }
        const std::size_t length = tape[at] | (tape[at + 1] << 8);
        if (length < 2 || tape.size() - at - 2 < length) {
            return std::nullopt;
        }
        TapeBlockView block;
        block.flag = tape[at + 2];
        block.payload.assign(tape.begin() + static_cast<std::ptrdiff_t>(at + 3),
                             tape.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
        std::uint8_t sum = block.flag;
        for (const std::uint8_t b : block.payload) {
            sum ^= b;
        }
        if (sum != tape[at + 1 + length]) {
            return std::nullopt;
        }
        blocks.push_back(std::move(block));
        at += length + 2;
    }
    return blocks;
}

} // namespace reel::fuzz

namespace reel::fuzz {

std::vector<ModelFile> model_walk(const Bytes& tape) {
    std::vector<ModelFile> files;
    std::size_t at = 0;
    // A data block carries a header's file only right after that header (flag 0, length 19);
    // blocks too short for a flag and a checksum do not count as the block before.
    std::optional<std::size_t> header_length;
    const auto byte_at = [&](std::size_t i) -> std::size_t {
        return i < tape.size() ? tape[i] : 0;
    };
    while (tape.size() >= 4 && at <= tape.size() - 4) {
        const std::size_t length = byte_at(at) | (byte_at(at + 1) << 8);
        const std::uint8_t flag = tape[at + 2];
        if (length >= 2) {
            if (flag == 0 && length == 19) {
                // The data length word follows the type byte and the 10 name bytes.
                header_length = byte_at(at + 14) | (byte_at(at + 15) << 8);
            } else {
                files.push_back({at + 3, header_length.value_or(length - 2), !header_length});
                header_length.reset();
            }
        }
        at += length + 2;
    }
    return files;
}

std::optional<Bytes> walked_tape(const Bytes& tape) {
    if (!tape::is_tzx(tape)) {
        return tape;
    }
    const tape::TzxTape converted = tape::tzx_to_tap(tape);
    if (converted.damaged) {
        return std::nullopt;
    }
    return Bytes(converted.tap.begin(), converted.tap.end());
}

} // namespace reel::fuzz
