// What storing a tape on a disk changes, block by block, for the converters' warnings.

#include "convert/tape_changes.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace reel::convert {

namespace {

// FNV-1a over a key's bytes: a tape of thousands of files is checked for names it holds twice
// in linear time. Cheap and noexcept, so the table keeps no hash in its nodes.
template <typename Bytes> std::size_t fnv1a(std::uint8_t type, const Bytes& name) noexcept {
    std::uint64_t hash = 0xCBF29CE484222325;
    const auto mix = [&](std::uint8_t byte) { hash = (hash ^ byte) * 0x100000001B3; };
    mix(type);
    for (const std::uint8_t byte : name) {
        mix(byte);
    }
    return static_cast<std::size_t>(hash);
}

struct FileKeyHash {
    std::size_t operator()(const FileKey& key) const noexcept { return fnv1a(key.type, key.name); }
};

// Each key's first holder, the index of its block (a tape holds fewer than 2^32). A run touches
// each new page of memory at a cost: a key of a name of up to 10 bytes (tape, MB-02 and D80
// names) is held in 12 bytes, so that with its holder an entry takes 16 and the index of a full
// disk's names half the pages; longer names go to a table of their own.
class KeyIndex {
public:
    // The key's first holder, or nothing when `holder` is the first.
    std::optional<std::uint32_t> hold(const FileKey& key, std::uint32_t holder) {
        if (key.name.size() > kShortName) {
            const auto [at, first] = long_.try_emplace(key, holder);
            return first ? std::nullopt : std::optional(at->second);
        }
        Short packed{};
        packed[0] = key.type;
        packed[1] = static_cast<std::uint8_t>(key.name.size());
        std::copy(key.name.begin(), key.name.end(), packed.begin() + 2);
        const auto [at, first] = short_.try_emplace(packed, holder);
        return first ? std::nullopt : std::optional(at->second);
    }

private:
    static constexpr std::size_t kShortName = 10;
    using Short = std::array<std::uint8_t, kShortName + 2>;
    struct ShortHash {
        std::size_t operator()(const Short& key) const noexcept {
            return fnv1a(key[0], std::span(key).subspan(2, key[1]));
        }
    };
    std::unordered_map<Short, std::uint32_t, ShortHash> short_;
    std::unordered_map<FileKey, std::uint32_t, FileKeyHash> long_;
};

// A name as a message can show it: printable ASCII as it is, anything else as \xNN, without
// the spaces or zeros that pad it.
std::string shown_name(const FileKey& key) {
    const formats::FileName name{key.name, {}};
    std::string text;
    for (const std::uint8_t c : name.trimmed()) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            text += static_cast<char>(c);
        } else {
            text += strprintf("\\x%02X", unsigned{c});
        }
    }
    return text;
}

// The fields of a file that the disk gives back otherwise, as its tools store it and read it
// back.
// Whether a name comes back with only its padding changed: the zero bytes among the spaces and
// zeros that end it given back as spaces.
bool only_zeros_become_spaces(std::span<const std::uint8_t> name,
                              std::span<const std::uint8_t> back) {
    const formats::FileName padded{{name.begin(), name.end()}, {}};
    const std::size_t kept = padded.trimmed().size();
    return back.size() == name.size() && std::ranges::equal(name.first(kept), back.first(kept)) &&
           std::ranges::all_of(back.subspan(kept), [](std::uint8_t b) { return b == ' '; });
}

void fields_not_kept(const formats::SpectrumFile& file, const formats::SpectrumFile& back,
                     const formats::Format& disk, const TapeChange& at,
                     std::vector<TapeChange>& changes) {
    const auto add = [&](ChangeKind kind, std::size_t value, std::size_t kept) {
        TapeChange& change = changes.emplace_back(at);
        change.kind = kind;
        change.first = value;
        change.second = kept;
        change.disk = &disk;
    };
    if (file.header && back.header) {
        if (back.header->type != file.header->type) {
            add(ChangeKind::type_not_kept, file.header->type, back.header->type);
        }
        if (back.header->name != file.header->name) {
            add(ChangeKind::name_not_kept,
                only_zeros_become_spaces(file.header->name, back.header->name), 0);
            changes.back().key.name.assign(back.header->name.begin(), back.header->name.end());
        }
    }
    if (file.flag && back.flag && *back.flag != *file.flag) {
        add(ChangeKind::flag_not_kept, *file.flag, *back.flag);
    }
}

// How a line names the disk: "a D80 disk", from "a D80 disk image".
std::string_view disk_words(const formats::Format& disk) {
    std::string_view words = disk.kind;
    constexpr std::string_view image = " image";
    if (words.ends_with(image)) {
        words.remove_suffix(image.size());
    }
    return words;
}

// The bytes after the last block the walk found, too few for a block prefix.
void tail_changes(std::span<const std::uint8_t> tape, std::size_t offset, std::size_t index,
                  std::vector<TapeChange>& changes) {
    while (offset < tape.size()) {
        TapeChange change;
        change.kind = ChangeKind::tail;
        change.index = index;
        change.offset = offset;
        change.first = tape.size() - offset;
        if (change.first >= 2) {
            change.second = std::size_t{read_le16(tape.data() + offset)} + 2;
        }
        changes.push_back(change);
        // Only a block of length 0 or 1 is whole in fewer bytes than a prefix.
        if (change.second == 0 || change.second > change.first) {
            return;
        }
        offset += change.second;
        ++index;
    }
}

} // namespace

std::vector<TapeChange> tape_changes(std::span<const std::uint8_t> tape,
                                     const formats::Format& disk,
                                     const std::vector<FileKey>& on_disk) {
    std::vector<TapeChange> changes;
    // kOnDisk holds the keys the directory held before the run.
    constexpr std::uint32_t kOnDisk = UINT32_MAX;
    KeyIndex keys;
    for (const FileKey& key : on_disk) {
        keys.hold(key, kOnDisk);
    }
    tape::TapeReader reader = tape::make_tape_reader(tape);
    // The header block waiting for its data block.
    std::optional<std::pair<TapeChange, tape::TapeHeader>> pending;
    std::size_t index = 0;
    std::size_t headerless = 0;
    for (; const auto block = tape::next_tape_block(reader); ++index) {
        TapeChange at;
        at.index = index;
        at.offset = block->offset;
        const auto add = [&](const TapeChange& where, ChangeKind kind, std::size_t first,
                             std::size_t second) -> TapeChange& {
            TapeChange& change = changes.emplace_back(where);
            change.kind = kind;
            change.first = first;
            change.second = second;
            return change;
        };
        const std::size_t whole = std::size_t{block->length} + 2;
        const std::size_t left = tape.size() - block->offset;
        if (whole > left) {
            add(at, ChangeKind::cut_block, whole - left, whole).header =
                block->kind == tape::BlockKind::header;
        } else if (block->kind != tape::BlockKind::broken) {
            // Flag, payload and checksum XOR to zero when the checksum holds.
            const auto bytes = tape.subspan(block->offset + 2, block->length);
            const std::uint8_t sum = xor_bytes(bytes.first(bytes.size() - 1));
            if (sum != bytes.back()) {
                add(at, ChangeKind::checksum, bytes.back(), sum);
            }
        }
        if (block->kind == tape::BlockKind::header) {
            if (pending) {
                add(pending->first, ChangeKind::header_without_data, 0, 0);
            }
            pending.emplace(at, tape::read_tape_header(reader));
            tape::finish_tape_block(reader);
            continue;
        }
        if (block->kind == tape::BlockKind::broken) {
            tape::finish_tape_block(reader);
            continue;
        }
        std::optional<tape::TapeHeader> header;
        TapeChange file_at = at;
        if (block->kind == tape::BlockKind::body) {
            header = pending->second;
            file_at = pending->first;
            pending.reset();
            const std::size_t announced = header->data_length;
            const auto held = static_cast<std::size_t>(block->payload_length());
            if (announced != held) {
                const std::size_t end = block->offset + 3 + announced;
                add(at, ChangeKind::data_length, announced, held).beyond_end =
                    end > tape.size() ? end - tape.size() : 0;
            }
        }
        // What comes back depends on the header and the flag alone; the data goes as it came.
        formats::SpectrumFile file{header, block->flag, {}};
        const formats::StoredAs stored = disk.disk->stored_as(file, headerless);
        fields_not_kept(file, stored.back, disk, file_at, changes);
        if (const auto& key = stored.key) {
            if (const auto same = keys.hold(*key, static_cast<std::uint32_t>(file_at.index))) {
                add(file_at, ChangeKind::duplicate_name, 0, 0).earlier =
                    *same == kOnDisk ? std::nullopt : std::optional<std::size_t>(*same);
                changes.back().key = *key;
            }
        }
        if (!header) {
            ++headerless;
        }
        tape::finish_tape_block(reader);
    }
    if (pending) {
        changes.push_back(pending->first);
        changes.back().kind = ChangeKind::header_without_data;
    }
    tail_changes(tape, std::min(reader.offset, tape.size()), index, changes);
    // A file's changes stand at its header, met before the changes of its data block.
    std::ranges::stable_sort(changes, {}, &TapeChange::index);
    return changes;
}

bool not_kept(ChangeKind kind) {
    return kind != ChangeKind::duplicate_name;
}

BlockName tap_block_name(std::size_t index, std::size_t offset) {
    return {index + 1, offset};
}

std::string change_text(const TapeChange& change, const BlockNamer& name) {
    const BlockName at = name(change.index, change.offset);
    switch (change.kind) {
    case ChangeKind::cut_block:
        return strprintf("block %zu at offset %zu is cut short: %zu of its %zu bytes are missing%s",
                         at.number, at.offset, change.first, change.second,
                         change.header ? "" : ", stored as zeros");
    case ChangeKind::tail:
        if (change.second == 0) {
            return strprintf("block %zu at offset %zu: the tape ends inside its length word; the "
                             "stray byte is not stored",
                             at.number, at.offset);
        }
        if (change.second <= change.first) {
            return strprintf("block %zu at offset %zu has the length %zu, too short for a flag "
                             "and a checksum; not stored",
                             at.number, at.offset, change.second - 2);
        }
        return strprintf("block %zu at offset %zu is cut short: %zu of its %zu bytes are missing, "
                         "too many to tell its kind; the %zu stray bytes are not stored",
                         at.number, at.offset, change.second - change.first, change.second,
                         change.first);
    case ChangeKind::checksum:
        return strprintf(
            "block %zu: the checksum byte is 0x%02zX, the block's bytes give "
            "0x%02zX; a disk stores it as read, a tape made from the disk gets a right one",
            at.number, change.first, change.second);
    case ChangeKind::header_without_data:
        return strprintf("block %zu is a header that no data block follows; no file is stored "
                         "for it",
                         at.number);
    case ChangeKind::data_length:
        if (change.first < change.second) {
            return strprintf("block %zu: its header announces %zu bytes but it holds %zu; the "
                             "last %zu are not stored",
                             at.number, change.first, change.second, change.second - change.first);
        }
        return strprintf("block %zu: its header announces %zu bytes but it holds %zu; the file "
                         "takes %zu bytes from beyond the block",
                         at.number, change.first, change.second, change.first - change.second) +
               (change.beyond_end == 0
                    ? std::string()
                    : strprintf("; %zu of its bytes lie beyond the end of the tape, stored as "
                                "zeros",
                                change.beyond_end));
    case ChangeKind::type_not_kept:
        return strprintf("block %zu: a header of type %zu, which %s gives back as type %zu",
                         at.number, change.first, std::string(disk_words(*change.disk)).c_str(),
                         change.second);
    case ChangeKind::name_not_kept:
        if (change.first == 1) {
            return strprintf("block %zu: %s gives back the zero bytes at the end of its name as "
                             "spaces",
                             at.number, std::string(disk_words(*change.disk)).c_str());
        }
        return strprintf("block %zu: %s gives back its name as \"%s\"", at.number,
                         std::string(disk_words(*change.disk)).c_str(),
                         shown_name(change.key).c_str());
    case ChangeKind::flag_not_kept:
        return strprintf("block %zu: the data block of its file has the flag 0x%02zX, which %s "
                         "gives back as 0x%02zX",
                         at.number, change.first, std::string(disk_words(*change.disk)).c_str(),
                         change.second);
    case ChangeKind::duplicate_name: {
        const std::string file = shown_name(change.key);
        if (!change.earlier) {
            return strprintf("block %zu: the directory already holds a file of its type and name "
                             "\"%s\"; both are kept",
                             at.number, file.c_str());
        }
        return strprintf("block %zu: the file \"%s\" has the type and name of block %zu's; a "
                         "directory keeps both",
                         at.number, file.c_str(), name(*change.earlier, 0).number);
    }
    }
    return {};
}

} // namespace reel::convert
