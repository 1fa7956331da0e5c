#include "tape/tape.hpp"

#include "common/bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace reel {

std::array<std::uint8_t, tape_header_size> tape_header_bytes(const TapeHeader& header) {
    std::array<std::uint8_t, tape_header_size> bytes{};
    bytes[0] = header.type;
    std::copy(header.name.begin(), header.name.end(), bytes.begin() + 1);
    write_le16(&bytes[11], header.data_length);
    write_le16(&bytes[13], header.param1);
    write_le16(&bytes[15], header.param2);
    return bytes;
}

TapeHeader tape_header_from_bytes(std::span<const std::uint8_t, tape_header_size> bytes) {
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
        block.kind = TapeBlockKind::broken;
    } else if (block.flag == 0 && block.length == tape_header_block_length) {
        block.kind = TapeBlockKind::header;
    } else {
        block.kind = reader.previous_flag == 0 ? TapeBlockKind::body : TapeBlockKind::headerless;
    }
    if (block.kind != TapeBlockKind::broken) {
        reader.previous_flag = block.flag;
    }
    reader.position = reader.offset + 4;
    reader.block = block;
    return block;
}

TapeHeader read_tape_header(TapeReader& reader) {
    std::array<std::uint8_t, tape_header_size> bytes{};
    bytes[0] = reader.block.first_byte;
    read_tape_bytes(reader, std::span(bytes).subspan(1));
    return tape_header_from_bytes(bytes);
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

std::uint8_t xor_checksum(std::span<const std::uint8_t> bytes) {
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : bytes) {
        sum ^= byte;
    }
    return sum;
}

TapeWriter::TapeWriter(TapeWriter&& other) noexcept
    : fd(std::exchange(other.fd, -1)), length(other.length), error(other.error) {}

TapeWriter& TapeWriter::operator=(TapeWriter&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        fd = std::exchange(other.fd, -1);
        length = other.length;
        error = other.error;
    }
    return *this;
}

TapeWriter::~TapeWriter() {
    if (fd >= 0) {
        ::close(fd);
    }
}

bool open_tape_for_append(TapeWriter& writer, const std::string& path) {
    writer = TapeWriter();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        writer.error = errno;
        return false;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        writer.error = errno;
        ::close(fd);
        return false;
    }
    writer.fd = fd;
    writer.length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool close_tape(TapeWriter& writer) {
    if (writer.fd < 0) {
        return writer.error == 0;
    }
    const int fd = std::exchange(writer.fd, -1);
    if (::close(fd) != 0 && writer.error == 0) {
        writer.error = errno;
    }
    return writer.error == 0;
}

namespace {

// Writes the buffers in order, picking up where a short write stopped.
bool write_buffers(TapeWriter& writer, std::vector<iovec>& buffers) {
    if (writer.fd < 0 || writer.error != 0) {
        if (writer.error == 0) {
            writer.error = EBADF;
        }
        return false;
    }
    std::size_t first = 0;
    for (;;) {
        while (first < buffers.size() && buffers[first].iov_len == 0) {
            ++first;
        }
        if (first == buffers.size()) {
            return true;
        }
        const auto count = static_cast<int>(std::min<std::size_t>(buffers.size() - first, IOV_MAX));
        const ssize_t written = ::writev(writer.fd, buffers.data() + first, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            writer.error = errno;
            return false;
        }
        if (written == 0) {
            writer.error = ENOSPC;
            return false;
        }
        writer.length += static_cast<std::uint64_t>(written);
        for (auto left = static_cast<std::size_t>(written); left > 0;) {
            iovec& buffer = buffers[first];
            const std::size_t taken = std::min(left, buffer.iov_len);
            buffer.iov_base = static_cast<char*>(buffer.iov_base) + taken;
            buffer.iov_len -= taken;
            left -= taken;
            if (buffer.iov_len == 0) {
                ++first;
            }
        }
    }
}

bool write_bytes(TapeWriter& writer, std::span<const std::uint8_t> bytes) {
    std::vector<iovec> one{{const_cast<std::uint8_t*>(bytes.data()), bytes.size()}};
    return write_buffers(writer, one);
}

} // namespace

bool write_header_block(TapeWriter& writer, const TapeHeader& header) {
    std::array<std::uint8_t, 2 + 1 + tape_header_size + 1> block{};
    write_le16(&block[0], tape_header_block_length);
    block[2] = 0x00;
    const auto bytes = tape_header_bytes(header);
    std::copy(bytes.begin(), bytes.end(), block.begin() + 3);
    block[block.size() - 1] = xor_checksum(std::span(block).subspan(2, 1 + tape_header_size));
    return write_bytes(writer, block);
}

bool start_data_block(TapeWriter& writer, DataBlockWrite& block, std::uint8_t flag,
                      std::size_t payload_length) {
    if (payload_length > tape_max_payload) {
        return false;
    }
    std::array<std::uint8_t, 3> prefix{};
    write_le16(&prefix[0], static_cast<std::uint16_t>(payload_length + 2));
    prefix[2] = flag;
    block.checksum = flag;
    block.remaining = payload_length;
    return write_bytes(writer, prefix);
}

bool write_data_piece(TapeWriter& writer, DataBlockWrite& block,
                      std::span<const std::uint8_t> piece) {
    if (piece.size() > block.remaining) {
        return false;
    }
    block.checksum ^= xor_checksum(piece);
    block.remaining -= piece.size();
    return write_bytes(writer, piece);
}

bool end_data_block(TapeWriter& writer, DataBlockWrite& block) {
    if (block.remaining != 0) {
        return false;
    }
    const std::array<std::uint8_t, 1> checksum{block.checksum};
    return write_bytes(writer, checksum);
}

bool write_data_block(TapeWriter& writer, std::uint8_t flag,
                      std::span<const std::uint8_t> payload) {
    DataBlockWrite block;
    return start_data_block(writer, block, flag, payload.size()) &&
           write_data_piece(writer, block, payload) && end_data_block(writer, block);
}

bool write_tape_file(TapeWriter& writer, const std::optional<TapeHeader>& header, std::uint8_t flag,
                     std::span<const std::span<const std::uint8_t>> pieces) {
    std::size_t payload_length = 0;
    std::uint8_t checksum = flag;
    for (const auto piece : pieces) {
        payload_length += piece.size();
        checksum ^= xor_checksum(piece);
    }
    if (payload_length > tape_max_payload) {
        return false;
    }
    // Header block (21 bytes) and the data block's length word and flag.
    std::array<std::uint8_t, 2 + 1 + tape_header_size + 1 + 3> head{};
    std::size_t head_length = 0;
    if (header) {
        write_le16(&head[0], tape_header_block_length);
        const auto bytes = tape_header_bytes(*header);
        std::copy(bytes.begin(), bytes.end(), head.begin() + 3);
        head[2 + 1 + tape_header_size] =
            xor_checksum(std::span(head).subspan(2, 1 + tape_header_size));
        head_length = 2 + 1 + tape_header_size + 1;
    }
    write_le16(&head[head_length], static_cast<std::uint16_t>(payload_length + 2));
    head[head_length + 2] = flag;
    head_length += 3;

    std::vector<iovec> buffers;
    buffers.reserve(pieces.size() + 2);
    buffers.push_back({head.data(), head_length});
    for (const auto piece : pieces) {
        // Neighbouring sectors of a disk image are one run of memory.
        iovec& last = buffers.back();
        if (buffers.size() > 1 &&
            static_cast<const std::uint8_t*>(last.iov_base) + last.iov_len == piece.data()) {
            last.iov_len += piece.size();
        } else {
            buffers.push_back({const_cast<std::uint8_t*>(piece.data()), piece.size()});
        }
    }
    buffers.push_back({&checksum, 1});
    return write_buffers(writer, buffers);
}

} // namespace reel
