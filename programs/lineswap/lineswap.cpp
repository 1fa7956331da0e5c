// lineswap: rewires a ROM dump whose data and address lines were swapped.

#include "programs/lineswap/lineswap.hpp"

#include "common/exit_codes.hpp"
#include "common/file_system.hpp"
#include "common/text.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <span>

namespace reel {

namespace {

// 0-9, A-F and a-f give their value; anything else, every byte above 127 included, gives -1.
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

} // namespace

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

namespace {

// Every bit of a value is mapped on its own and the results are ORed together, so a mapping
// is fixed by where it sends each single bit, and a table of it follows from those images:
// the entry of v is the entry of v without its lowest bit plus that bit's image.
void fill_table(std::array<std::uint32_t, 256>& table, std::string_view text,
                std::uint32_t first_bit, Direction direction, std::size_t used,
                std::uint32_t mask) {
    std::uint32_t bit_image[8] = {};
    for (std::uint32_t b = 0; b < 8; ++b) {
        bit_image[b] = permute_lines(text, std::uint32_t{1} << (first_bit + b), direction) & mask;
    }
    table[0] = 0;
    for (std::size_t v = 1; v < used; ++v) {
        table[v] = table[v & (v - 1)] | bit_image[std::countr_zero(static_cast<unsigned>(v))];
    }
}

} // namespace

void permute_image(std::string_view datastring, std::string_view addrstring, Direction direction,
                   const std::uint8_t* input, std::uint8_t* output) {
    const std::size_t size = std::size_t{1} << addrstring.size();
    const auto mask = static_cast<std::uint32_t>(size - 1);

    // Tables for the data byte and for the low and high bytes of an offset keep the walk
    // along the line strings out of the per-byte loop.
    std::array<std::uint32_t, 256> data_map;
    std::array<std::uint32_t, 256> low_map;
    std::array<std::uint32_t, 256> high_map;
    const std::size_t low_count = size < 256 ? size : 256;
    const std::size_t high_count = size < 256 ? 1 : size >> 8;
    fill_table(data_map, datastring, 0, direction, 256, 0xFF);
    fill_table(low_map, addrstring, 0, direction, low_count, mask);
    fill_table(high_map, addrstring, 8, direction, high_count, mask);

    // Repeated address digits leave some offsets unreached; they must not keep stale bytes.
    // Distinct digits reach every offset.
    unsigned digits_seen = 0;
    for (const char c : addrstring) {
        digits_seen |= 1u << (hex_digit_value(c) & 15);
    }
    if (static_cast<std::size_t>(std::popcount(digits_seen)) != addrstring.size()) {
        std::memset(output, 0, size);
    }
    // Ascending input offsets, so that the highest of several colliding offsets wins.
    if (size < 256) {
        for (std::size_t a = 0; a < size; ++a) {
            output[low_map[a]] = static_cast<std::uint8_t>(data_map[input[a]]);
        }
        return;
    }
    for (std::size_t high = 0; high < high_count; ++high) {
        // ORed, not added: with repeated digits the two halves can share output bits.
        const std::size_t base = high_map[high];
        const std::uint8_t* const row = input + (high << 8);
#pragma GCC unroll 8
        for (std::size_t low = 0; low < 256; ++low) {
            output[base | low_map[low]] = static_cast<std::uint8_t>(data_map[row[low]]);
        }
    }
}

namespace {

std::string usage_text(const std::string& name) {
    return strprintf("Usage: %s <datastring> <addrstring> <infile> <outfile>\n", name.c_str()) +
           strprintf("   or: %s \"--divide\" [\"--reverse\"] <infile> <outfile>\n", name.c_str());
}

int lineswap(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    const std::string name = args.empty() ? std::string("lineswap") : args[0];
    const std::string help = usage_text(name) +
                             "Permutes the data lines (datastring, at most 8 digits) and the "
                             "address lines\n"
                             "(addrstring, at most 16) of a ROM dump of 2^L bytes.\n"
                             "  -h, --help     show this help and exit\n"
                             "  -V, --version  show the version and exit\n"
                             "Exit status: 0 done, 1 any failure.\n";
    if (answer_help_or_version(args, io.out, help, "lineswap 1.0\n")) {
        return kExitOk;
    }
    const std::size_t count = args.empty() ? 0 : args.size() - 1;

    std::string_view datastring = kDivideDatastring;
    std::string_view addrstring = kDivideAddrstring;
    Direction direction = Direction::forward;
    const std::string* infile = nullptr;
    const std::string* outfile = nullptr;

    if (count == 4 && check_line_string(args[1], kLineswapMaxDataLines) == 0 &&
        check_line_string(args[2], kLineswapMaxAddressLines) == 0) {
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
        io.out << usage_text(name);
        io.out.flush();
        report_usage_error(io.err, invocation_name(args, "lineswap"), "");
        return kExitUsage;
    }

    std::array<std::uint8_t, kLineswapMaxImage> output;
    const std::size_t size = std::size_t{1} << addrstring.size();

    // A directory opens but gives no bytes, like a file too short.
    const FileRead input = fs.read(*infile, size);
    if (input.status == ReadStatus::cannot_open && input.error != EISDIR) {
        io.out << strprintf("%s: %s\n", infile->c_str(), std::strerror(input.error));
        return kLineswapExitFailed;
    }
    if (input.status != ReadStatus::ok || input.bytes.size() < size) {
        io.out << "No enough data\n";
        return kLineswapExitFailed;
    }

    permute_image(datastring, addrstring, direction, input.bytes.data(), output.data());

    // The input is read whole already, so the output may be the same file.
    const auto cannot_create = [&](const std::string& reason) {
        io.out << strprintf("%s: %s\n", outfile->c_str(), reason.c_str());
        return kLineswapExitFailed;
    };
    if (const int refused = refuse_target(fs, *outfile, true)) {
        return cannot_create(std::strerror(refused));
    }
    const std::unique_ptr<OutputFile> written = open_output(fs, *outfile);
    if (const ReplaceResult opened = written->status();
        opened.status == ReplaceStatus::cannot_create) {
        return cannot_create(failure_reason(opened.error, opened.reason));
    }
    if (!written->write(std::span(output.data(), size)) ||
        written->commit().status != ReplaceStatus::ok) {
        io.out << "No all data written\n";
        return kLineswapExitFailed;
    }
    return kExitOk;
}

} // namespace

int run_lineswap(const std::vector<std::string>& args, Streams io, FileSystem& fs) {
    // Said the way the other system errors are, the program in the file's place.
    const std::string message =
        strprintf("%s: %s\n", invocation_name(args, "lineswap").c_str(), std::strerror(ENOMEM));
    return run_reporting_out_of_memory({io.out, message, 1},
                                       [&] { return lineswap(args, io, fs); });
}

} // namespace reel
