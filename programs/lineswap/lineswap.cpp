#include "programs/lineswap/lineswap.hpp"

#include "common/file_io.hpp"
#include "common/text.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <span>
#include <unistd.h>

namespace reel {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int check_line_string(std::string_view text, std::size_t limit) {
    if (text.size() > limit) {
        return -1;
    }
    for (const char c : text) {
        const int digit = hex_digit_value(c);
        if (digit < 0 || static_cast<std::size_t>(digit) >= text.size()) {
            return -1;
        }
    }
    return 0;
}

std::uint32_t permute_lines(std::string_view text, std::uint32_t value, Direction direction) {
    const std::size_t length = text.size();
    if (length <= 1) {
        return value;
    }
    std::uint32_t result = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const int digit = hex_digit_value(text[k]);
        const std::size_t position = length - 1 - k;
        // Only reachable with an unchecked string; never shift by a negative or oversized count.
        if (digit < 0 || position >= 32) {
            continue;
        }
        const auto line = static_cast<unsigned>(digit);
        if (direction == Direction::forward) {
            result |= ((value >> line) & 1u) << position;
        } else {
            result |= ((value >> position) & 1u) << line;
        }
    }
    return result;
}

void permute_image(std::string_view datastring, std::string_view addrstring, Direction direction,
                   const std::uint8_t* input, std::uint8_t* output) {
    const std::size_t size = std::size_t{1} << addrstring.size();
    const std::size_t mask = size - 1;

    // Every bit of a value is mapped on its own and the results are ORed, so a mapping is
    // fixed by its values on each byte: one table per data byte, and for offsets one table
    // for the low byte and one for the high byte. That keeps the per-bit walk out of the
    // 65536-byte loop.
    std::array<std::uint8_t, 256> data_map;
    for (std::uint32_t v = 0; v < 256; ++v) {
        data_map[v] = static_cast<std::uint8_t>(permute_lines(datastring, v, direction));
    }
    const std::size_t low_count = size < 256 ? size : 256;
    const std::size_t high_count = size < 256 ? 1 : size >> 8;
    std::array<std::uint16_t, 256> low_map;
    std::array<std::uint16_t, 256> high_map;
    for (std::uint32_t v = 0; v < low_count; ++v) {
        low_map[v] = static_cast<std::uint16_t>(permute_lines(addrstring, v, direction) & mask);
    }
    for (std::uint32_t v = 0; v < high_count; ++v) {
        high_map[v] =
            static_cast<std::uint16_t>(permute_lines(addrstring, v << 8, direction) & mask);
    }

    // Repeated address digits leave some offsets unreached; they must not keep stale bytes.
    std::memset(output, 0, size);
    // Ascending input offsets, so that the highest of several colliding offsets wins.
    for (std::size_t high = 0; high < high_count; ++high) {
        const std::size_t base = high_map[high];
        const std::uint8_t* row = input + (high << 8);
        for (std::size_t low = 0; low < low_count; ++low) {
            output[base | low_map[low]] = data_map[row[low]];
        }
    }
}

namespace {

// Reads up to `size` bytes; a read error ends the reading like the end of the file does.
std::size_t read_up_to(int fd, std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void print_usage(std::ostream& out, const std::string& name) {
    out << strprintf("Usage: %s <datastring> <addrstring> <infile> <outfile>\n", name.c_str());
    out << strprintf("   or: %s \"--divide\" [\"--reverse\"] <infile> <outfile>\n", name.c_str());
}

} // namespace

int run_lineswap(const std::vector<std::string>& args, Streams io) {
    const std::string name = args.empty() ? std::string("lineswap") : args[0];
    const std::size_t count = args.empty() ? 0 : args.size() - 1;

    std::string_view datastring = divide_datastring;
    std::string_view addrstring = divide_addrstring;
    Direction direction = Direction::forward;
    const std::string* infile = nullptr;
    const std::string* outfile = nullptr;

    if (count == 4 && check_line_string(args[1], lineswap_max_data_lines) == 0 &&
        check_line_string(args[2], lineswap_max_address_lines) == 0) {
        datastring = args[1];
        addrstring = args[2];
        infile = &args[3];
        outfile = &args[4];
    } else if (count == 3 && args[1] == "--divide") {
        infile = &args[2];
        outfile = &args[3];
    } else if (count == 4 && args[1] == "--divide" && args[2] == "--reverse") {
        direction = Direction::inverse;
        infile = &args[3];
        outfile = &args[4];
    } else {
        print_usage(io.out, name);
        return 1;
    }

    std::array<std::uint8_t, lineswap_max_image> input;
    std::array<std::uint8_t, lineswap_max_image> output;
    const std::size_t size = std::size_t{1} << addrstring.size();

    const int fd = ::open(infile->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        io.out << strprintf("%s: %s\n", infile->c_str(), std::strerror(errno));
        return 1;
    }
    const std::size_t got = read_up_to(fd, input.data(), size);
    ::close(fd);
    if (got < size) {
        io.out << "No enough data\n";
        return 1;
    }

    permute_image(datastring, addrstring, direction, input.data(), output.data());

    // The input is already closed, so the output may be the same file.
    const ReplaceResult written = replace_file(*outfile, std::span(output.data(), size));
    switch (written.status) {
    case ReplaceStatus::ok:
        return 0;
    case ReplaceStatus::cannot_create:
        io.out << strprintf("%s: %s\n", outfile->c_str(), std::strerror(written.error));
        return 1;
    case ReplaceStatus::write_failed:
        io.out << "No all data written\n";
        return 1;
    }
    return 1;
}

} // namespace reel
