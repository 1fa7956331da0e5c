// lineswap on arbitrary line strings and data, checked against a plain model of the mapping.
//
// Input: a control byte (bits 0-1: the command-line form), the data line string and the
// address line string as length-prefixed fields, then the data.

#include "programs/lineswap/lineswap.hpp"
#include "fuzz/support.hpp"

#include <sstream>

using namespace reel;
using namespace reel::fuzz;

namespace {

int digit(char c) {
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

bool valid(const std::string& text, std::size_t limit) {
    if (text.size() > limit) {
        return false;
    }
    for (const char c : text) {
        const int d = digit(c);
        if (d < 0 || static_cast<std::size_t>(d) >= text.size()) {
            return false;
        }
    }
    return true;
}

// Bit by bit, as the mapping is defined.
std::uint32_t mapped(const std::string& text, std::uint32_t value, bool inverse) {
    const std::size_t length = text.size();
    if (length <= 1) {
        return value;
    }
    std::uint32_t result = 0;
    for (std::size_t k = 0; k < length; ++k) {
        const int d = digit(text[k]);
        const std::size_t p = length - 1 - k;
        if (!inverse) {
            result |= ((value >> d) & 1u) << p;
        } else {
            result |= ((value >> p) & 1u) << d;
        }
    }
    return result;
}

std::string text_of(const Bytes& bytes) {
    // Arguments cannot hold a zero byte.
    std::string text(bytes.begin(), bytes.end());
    for (char& c : text) {
        if (c == '\0') {
            c = '0';
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    std::string datastring = text_of(input.field());
    std::string addrstring = text_of(input.field());
    const Bytes rom = input.rest();

    clear_scratch();
    const std::string in_path = scratch("in.rom");
    const std::string out_path = scratch("out.rom");
    const Bytes old_output{'o', 'l', 'd'};
    put(in_path, rom);
    put(out_path, old_output);

    std::vector<std::string> args{"lineswap"};
    std::string target = out_path;
    bool inverse = false;
    bool form_ok = true;
    switch (control & 3) {
    case 0:
        args.insert(args.end(), {datastring, addrstring, in_path, out_path});
        form_ok = valid(datastring, 8) && valid(addrstring, 16);
        break;
    case 1:
        args.insert(args.end(), {"--divide", in_path, out_path});
        break;
    case 2:
        args.insert(args.end(), {"--divide", "--reverse", in_path, out_path});
        inverse = true;
        break;
    default:
        // The same file as input and output.
        args.insert(args.end(), {"--divide", in_path, in_path});
        target = in_path;
        break;
    }
    if ((control & 3) != 0) {
        datastring = std::string(kDivideDatastring);
        addrstring = std::string(kDivideAddrstring);
    } else if (control & 4) {
        // One argument short: always the usage text (a first argument "--divide" would make
        // the second a file name).
        args.pop_back();
        if (args[1] == "--divide") {
            args[1] = "-";
        }
        form_ok = false;
    }

    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_lineswap(args, {in, out, err}, files());
    require(code == 0 || code == 1, "exit code " + std::to_string(code));
    require_entries({"in.rom", "out.rom"});
    const auto written = get(target);
    require(written != nullptr, "the output is gone");
    const Bytes old = target == out_path ? old_output : rom;
    const std::size_t n = std::size_t{1} << addrstring.size() % 32;
    const bool expect_success = form_ok && addrstring.size() <= 16 && rom.size() >= n;
    require((code == 0) == expect_success,
            "exit code " + std::to_string(code) + " for this input; printed " + out.str());
    if (code != 0) {
        require(*written == old, "a failed run changed the output");
        return 0;
    }
    require(out.str().empty(), "a successful run printed something");
    Bytes expected(n, 0);
    for (std::uint32_t a = 0; a < n; ++a) {
        expected[mapped(addrstring, a, inverse)] =
            static_cast<std::uint8_t>(mapped(datastring, rom[a], inverse));
    }
    require(*written == expected, "the output differs from the mapping");
    return 0;
}
