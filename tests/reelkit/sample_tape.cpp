// Tests: the sample tape that several tests store and extract.

#include "tests/reelkit/sample_tape.hpp"

#include "common/file_system.hpp"
#include "tape/tape.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

reel::tape::TapeHeader header(std::uint8_t type, const std::string& name, std::size_t length,
                              std::uint16_t param1, std::uint16_t param2) {
    reel::tape::TapeHeader h;
    h.type = type;
    h.name.fill(' ');
    std::copy(name.begin(), name.end(), h.name.begin());
    h.data_length = static_cast<std::uint16_t>(length);
    h.param1 = param1;
    h.param2 = param2;
    return h;
}

// One tokenised BASIC line: number (big-endian), length, the tokens, ENTER.
void basic_line(std::vector<std::uint8_t>& program, std::uint16_t number,
                const std::vector<std::uint8_t>& tokens) {
    program.push_back(static_cast<std::uint8_t>(number >> 8));
    program.push_back(static_cast<std::uint8_t>(number));
    const std::size_t length = tokens.size() + 1;
    program.push_back(static_cast<std::uint8_t>(length));
    program.push_back(static_cast<std::uint8_t>(length >> 8));
    program.insert(program.end(), tokens.begin(), tokens.end());
    program.push_back(0x0D);
}

std::vector<std::uint8_t> text(const std::string& s) {
    return {s.begin(), s.end()};
}

} // namespace

bool write_sample_tape(const std::string& path) {
    constexpr std::uint8_t kPrint = 0xF5, kLoad = 0xEF, kCode = 0xAF, kRandomize = 0xF9,
                           kUsr = 0xC0;
    std::vector<std::uint8_t> program;
    auto line10 = text("\"Hello from the reel tools\"");
    line10.insert(line10.begin(), kPrint);
    basic_line(program, 10, line10);
    basic_line(program, 20, {kLoad, '"', '"', kCode});
    // A number in a program line is its digits followed by its hidden binary form.
    auto line30 = text("32768");
    line30.insert(line30.begin(), {kRandomize, kUsr});
    line30.insert(line30.end(), {0x0E, 0x00, 0x00, 0x00, 0x80, 0x00});
    basic_line(program, 30, line30);

    // A little more than one disk sector, so that the file takes a chain of two.
    std::vector<std::uint8_t> code(1500);
    for (std::size_t i = 0; i < code.size(); ++i) {
        code[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    }
    code[0] = 0xC9; // RET, so that the RANDOMIZE USR above returns at once

    std::vector<std::uint8_t> extra(300);
    for (std::size_t i = 0; i < extra.size(); ++i) {
        extra[i] = static_cast<std::uint8_t>(255 - i);
    }

    reel::tape::Writer writer;
    const auto length = static_cast<std::uint16_t>(program.size());
    reel::tape::write_header_block(writer, header(0, "hello", program.size(), 10, length));
    reel::tape::write_data_block(writer, 0xFF, program);
    reel::tape::write_header_block(writer, header(3, "code", code.size(), 32768, 32768));
    reel::tape::write_data_block(writer, 0xFF, code);
    reel::tape::write_data_block(writer, 0xFF, extra);
    return reel::replace_file(reel::os_file_system(), path, writer.bytes).status ==
           reel::ReplaceStatus::ok;
}
