// unreel appending the files of an arbitrary D80 image to a tape that already holds a file.
//
// Input: a control byte, then the image. Control bit 0 lays the image bytes over a fresh image
// instead of taking them as the whole file.

#include "programs/unreel/unreel.hpp"
#include "d80/volume.hpp"
#include "fuzz/support.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <sstream>

using namespace reel;
using namespace reel::fuzz;

namespace {

// A tape holding one file, header and data, which no run may touch.
Bytes existing_tape() {
    Bytes tape{0x13, 0x00, 0x00, 0x03, 'o',  'l',  'd',  ' ',  ' ',  ' ',
               ' ',  ' ',  ' ',  ' ',  0x02, 0x00, 0x00, 0x80, 0x00, 0x80};
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < tape.size(); ++i) {
        sum ^= tape[i];
    }
    tape.push_back(sum);
    for (const std::uint8_t b : {0x04, 0x00, 0xFF, 0xAA, 0x55, 0x00}) {
        tape.push_back(b);
    }
    return tape;
}

// What the extraction must append for one slot: nothing (free or not exportable), a file, or
// a disk error that ends the extraction.
struct Expected {
    enum { none, file, broken } kind = none;
    bool header = false;
    std::uint8_t flag = 0xFF;
    Bytes data;
};

// `loaded` is the image as unreel loads it: completed with zeros after the file's end. A file
// read from there, its entry or its bytes, is broken.
Expected expected_for(const Bytes& image, const Bytes& loaded, std::size_t offset) {
    Expected result;
    const std::uint8_t letter = loaded[offset];
    if (letter == 0xE5 ||
        (letter != 'P' && letter != 'C' && letter != 'N' && letter != 'B' && letter != 'H')) {
        return result;
    }
    const d80::D80DirEntry entry = d80::entry_from_bytes(
        std::span<const std::uint8_t, d80::kEntrySize>(loaded.data() + offset, 32));
    const auto bytes = entry.length > tape::kMaxPayload || offset + 32 > image.size()
                           ? std::nullopt
                           : d80_chain_bytes(image, entry.first_sector, entry.length);
    if (!bytes) {
        result.kind = Expected::broken;
        return result;
    }
    result.kind = Expected::file;
    result.header = letter != 'H';
    result.flag = result.header ? 0xFF : entry.flag;
    result.data = *bytes;
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    Bytes image = input.rest();
    if (control & 1) {
        static const Bytes fresh = d80::create_d80_image("disk.d80", 1).bytes;
        image = overlay(fresh, image);
    }

    clear_scratch();
    const std::string image_path = scratch("disk.d80");
    const std::string tape_path = scratch("out.tap");
    const Bytes old_tape = existing_tape();
    put(image_path, image);
    put(tape_path, old_tape);
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_unreel({"unreel", image_path, tape_path}, {in, out, err}, files());

    require(code == 0 || code == 3 || code == 4 || code == 5, "exit code " + std::to_string(code));
    require_entries({"disk.d80", "out.tap"});
    require(*get(image_path) == image, "unreel changed the image");
    const auto tape = get(tape_path);
    require(tape && tape->size() >= old_tape.size() &&
                std::equal(old_tape.begin(), old_tape.end(), tape->begin()),
            "the blocks already on the tape changed");
    const bool readable = image.size() >= 208 &&
                          std::equal(image.begin() + 204, image.begin() + 208, "SDOS") &&
                          image[178] <= 94 && image[179] <= 10;
    require(readable == (code != 3 && code != 4), "the image test went wrong");
    if (code == 3 || code == 4) {
        require(tape->size() == old_tape.size(), "a refused image still wrote to the tape");
        return 0;
    }
    const auto blocks = whole_blocks(std::span(*tape).subspan(old_tape.size()));
    require(blocks.has_value(), "the tape does not end in whole blocks");

    Bytes loaded = image;
    loaded.resize(std::max<std::size_t>(loaded.size(), 14 * 512), 0);
    std::size_t next = 0;
    bool stopped = false;
    for (const std::size_t offset : d80::directory_slot_offsets()) {
        const Expected expected = expected_for(image, loaded, offset);
        if (expected.kind == Expected::none) {
            continue;
        }
        if (expected.kind == Expected::broken) {
            stopped = true;
            break;
        }
        if (expected.header) {
            require(next < blocks->size() && (*blocks)[next].flag == 0 &&
                        (*blocks)[next].payload.size() == 17,
                    "a header block is missing");
            const Bytes& header = (*blocks)[next++].payload;
            require(static_cast<std::size_t>(header[11] | (header[12] << 8)) ==
                        expected.data.size(),
                    "the header's data length is wrong");
        }
        require(next < blocks->size() && (*blocks)[next].flag == expected.flag &&
                    (*blocks)[next].payload == expected.data,
                "a data block differs from its file");
        ++next;
    }
    require(next == blocks->size(), "more blocks than files on the tape");
    require(code == (stopped ? 5 : 0), "exit code " + std::to_string(code) + " but the model " +
                                           (stopped ? "stops" : "finishes"));
    return 0;
}
