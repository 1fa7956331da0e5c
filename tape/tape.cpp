// TAP tapes: reading blocks and headers, writing files as blocks.

#include "tape/tape.hpp"

#include "common/bytes.hpp"
#include "common/text.hpp"

#include <algorithm>

namespace reel::tape {

std::array<std::uint8_t, kHeaderSize> header_bytes(const TapeHeader& header) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    bytes[0] = header.type;
    std::copy(header.name.begin(), header.name.end(), bytes.begin() + 1);
    write_le16(&bytes[11], header.data_length);
    write_le16(&bytes[13], header.param1);
    write_le16(&bytes[15], header.param2);
    return bytes;
}

TapeHeader header_from_bytes(std::span<const std::uint8_t, kHeaderSize> bytes) {
    TapeHeader header;
    header.type = bytes[0];
    std::copy(bytes.begin() + 1, bytes.begin() + 11, header.name.begin());
    header.data_length = read_le16(&bytes[11]);
    header.param1 = read_le16(&bytes[13]);
    header.param2 = read_le16(&bytes[15]);
    return header;
}

std::optional<TapeBlock> next_tape_block(TapeReader& reader) {
    const std::size_t size = reader.tape.size();
    if (reader.offset >= size || size - reader.offset < 4) {
        return std::nullopt;
    }
    const std::uint8_t* prefix = reader.tape.data() + reader.offset;
    TapeBlock block;
    block.offset = reader.offset;
    block.length = read_le16(prefix);
    block.flag = prefix[2];
    block.first_byte = prefix[3];
    if (block.length < 2) {
        block.kind = BlockKind::broken;
    } else if (block.flag == 0 && block.length == kHeaderBlockLength) {
        block.kind = BlockKind::header;
    } else {
        block.kind = reader.after_header ? BlockKind::body : BlockKind::headerless;
    }
    if (block.kind != BlockKind::broken) {
        reader.after_header = block.kind == BlockKind::header;
    }
    reader.position = reader.offset + 4;
    reader.block = block;
    return block;
}

TapeHeader read_tape_header(TapeReader& reader) {
    std::array<std::uint8_t, kHeaderSize> bytes{};
    bytes[0] = reader.block.first_byte;
    read_tape_bytes(reader, std::span(bytes).subspan(1));
    return header_from_bytes(bytes);
}

void seek_block_payload(TapeReader& reader) {
    reader.position = reader.block.offset + 3;
}

std::size_t read_tape_bytes(TapeReader& reader, std::span<std::uint8_t> out) {
    const std::size_t size = reader.tape.size();
    if (reader.position >= size) {
        return 0;
    }
    const std::size_t count = std::min(out.size(), size - reader.position);
    std::copy_n(reader.tape.begin() + static_cast<std::ptrdiff_t>(reader.position), count,
                out.begin());
    reader.position += count;
    return count;
}

void finish_tape_block(TapeReader& reader) {
    reader.offset = reader.block.offset + reader.block.length + 2;
    reader.position = reader.offset;
}

namespace {

constexpr std::size_t kHeaderBlockSize = 2 + 1 + kHeaderSize + 1;

std::array<std::uint8_t, kHeaderBlockSize> header_block(const TapeHeader& header) {
    std::array<std::uint8_t, kHeaderBlockSize> block{};
    write_le16(&block[0], kHeaderBlockLength);
    const auto bytes = header_bytes(header);
    std::copy(bytes.begin(), bytes.end(), block.begin() + 3);
    block[kHeaderBlockSize - 1] = xor_bytes(std::span(block).subspan(2, 1 + kHeaderSize));
    return block;
}

void append(Writer& writer, std::span<const std::uint8_t> bytes) {
    writer.bytes.insert(writer.bytes.end(), bytes.begin(), bytes.end());
}

} // namespace

void write_header_block(Writer& writer, const TapeHeader& header) {
    append(writer, header_block(header));
}

bool start_data_block(Writer& writer, DataBlockWrite& block, std::uint8_t flag,
                      std::size_t payload_length) {
    if (payload_length > kMaxPayload) {
        return false;
    }
    std::array<std::uint8_t, 3> prefix{};
    write_le16(&prefix[0], static_cast<std::uint16_t>(payload_length + 2));
    prefix[2] = flag;
    block.checksum = flag;
    block.remaining = payload_length;
    append(writer, prefix);
    return true;
}

bool write_data_piece(Writer& writer, DataBlockWrite& block, std::span<const std::uint8_t> piece) {
    if (piece.size() > block.remaining) {
        return false;
    }
    block.checksum ^= xor_bytes(piece);
    block.remaining -= piece.size();
    append(writer, piece);
    return true;
}

bool end_data_block(Writer& writer, DataBlockWrite& block) {
    if (block.remaining != 0) {
        return false;
    }
    writer.bytes.push_back(block.checksum);
    return true;
}

bool write_data_block(Writer& writer, std::uint8_t flag, std::span<const std::uint8_t> payload) {
    return write_tape_file(writer, std::nullopt, flag, std::span(&payload, 1));
}

std::optional<FileFrame> frame_tape_file(const std::optional<TapeHeader>& header,
                                         std::optional<std::uint8_t> flag,
                                         std::span<const std::span<const std::uint8_t>> pieces) {
    std::size_t payload_length = 0;
    FileFrame frame;
    for (const auto piece : pieces) {
        payload_length += piece.size();
        frame.checksum ^= xor_bytes(piece);
    }
    if (payload_length > kMaxPayload || (!flag && payload_length > 0)) {
        return std::nullopt;
    }
    auto& head = frame.head;
    if (header) {
        const auto block = header_block(*header);
        std::copy(block.begin(), block.end(), head.begin());
        frame.header_length = block.size();
    }
    frame.head_length = frame.header_length;
    if (flag) {
        frame.has_body = true;
        frame.checksum ^= *flag;
        write_le16(&head[frame.head_length], static_cast<std::uint16_t>(payload_length + 2));
        head[frame.head_length + 2] = *flag;
        frame.head_length += 3;
    }
    return frame;
}

bool write_tape_file(Writer& writer, const std::optional<TapeHeader>& header, std::uint8_t flag,
                     std::span<const std::span<const std::uint8_t>> pieces) {
    const std::optional<FileFrame> frame = frame_tape_file(header, flag, pieces);
    if (!frame) {
        return false;
    }
    append(writer, frame->head_bytes());
    for (const auto piece : pieces) {
        append(writer, piece);
    }
    writer.bytes.push_back(frame->checksum);
    return true;
}

std::size_t whole_blocks_end(std::span<const std::uint8_t> tape) {
    std::size_t at = 0;
    while (tape.size() - at >= 2) {
        const std::size_t length = read_le16(&tape[at]);
        if (tape.size() - at - 2 < length) {
            break;
        }
        at += 2 + length;
    }
    return at;
}

bool looks_like_tap(std::span<const std::uint8_t> file) {
    std::size_t at = 0;
    while (file.size() - at >= 2) {
        const std::size_t length = read_le16(&file[at]);
        if (length < 2) {
            return false;
        }
        at += 2 + length;
        if (at > file.size()) {
            return false;
        }
    }
    return !file.empty() && at == file.size();
}

std::string why_not_a_tap(std::span<const std::uint8_t> file) {
    // The walk the converters make: a block needs its length word, flag and first payload byte.
    std::size_t at = 0;
    std::size_t blocks = 0;
    bool holds_data = false;
    while (file.size() - at >= 4) {
        const std::size_t length = read_le16(&file[at]);
        if (file.size() - at - 2 < length) {
            break;
        }
        at += 2 + length;
        ++blocks;
        holds_data = holds_data || length >= 2;
    }
    const bool ends_whole = file.size() - at < 4;
    if (file.empty() || (ends_whole && holds_data)) {
        return {};
    }
    // What a real tape starts with, so that one cut short is told from junk. A loader fills at
    // most the 48 KiB of RAM: a longer first block is no tape's (a JPEG file, FF D8 FF, would
    // otherwise begin with a data block of 55,551 bytes).
    if (file.size() >= 3) {
        const std::uint16_t first = read_le16(file.data());
        const std::uint8_t flag = file[2];
        if ((first == kHeaderBlockLength && flag == 0) ||
            (first >= 2 && first <= kRamBytes + 2 && flag == 0xFF)) {
            return {};
        }
    }
    if (std::ranges::all_of(file, [](std::uint8_t b) { return b == 0; })) {
        return "it holds nothing but zero bytes";
    }
    if (ends_whole) {
        return blocks == 0 ? "it is too short to hold a block"
                           : "none of its blocks is long enough to hold a flag and a checksum";
    }
    const std::size_t past = at + 2 + read_le16(&file[at]) - file.size();
    std::string why =
        strprintf("its first block (length %u, flag 0x%02X) is neither a header "
                  "block nor a data block with flag 0xFF that fits the 48 KiB of RAM, "
                  "and ",
                  unsigned{read_le16(file.data())}, unsigned{file[2]});
    if (at == 0) {
        return why + strprintf("it runs %zu bytes past the end of the file", past);
    }
    return why + strprintf("block %zu at offset %zu runs %zu bytes past the end of the file",
                           blocks + 1, at, past);
}

} // namespace reel::tape
