// unvault appending the files of an arbitrary MB-02 image to a tape that already holds a file,
// on files in memory.
//
// Input: a control byte, a directory number, then the image. Control bit 0 lays the image bytes
// over a converter image holding a few files in directory 3 (bit 2: reelvault's) instead of
// taking them as the whole file; bit 1 names the directory on the command line, otherwise every
// directory is extracted; bit 3 makes the tape a TZX file, whose appended blocks must read back
// as the same TAP blocks.

#include "programs/unvault/unvault.hpp"
#include "common/bytes.hpp"
#include "fuzz/support.hpp"
#include "mb02/store.hpp"
#include "mb02/volume.hpp"
#include "tape/tape.hpp"
#include "tape/tzx.hpp"
#include "testing/convert_blocks.hpp"
#include "testing/memory_file_system.hpp"

#include <algorithm>
#include <sstream>

using namespace reel;
using namespace reel::fuzz;

namespace {

Bytes block(std::uint8_t flag, const Bytes& payload) {
    // Sized up front: GCC 12 warns wrongly about inserting into a short vector.
    Bytes out(payload.size() + 4);
    out[0] = static_cast<std::uint8_t>(payload.size() + 2);
    out[1] = static_cast<std::uint8_t>((payload.size() + 2) >> 8);
    out[2] = flag;
    std::copy(payload.begin(), payload.end(), out.begin() + 3);
    out.back() = static_cast<std::uint8_t>(flag ^ xor_bytes(payload));
    return out;
}

Bytes header(std::uint8_t type, std::uint16_t length) {
    tape::TapeHeader h;
    h.type = type;
    h.name.fill('f');
    h.data_length = length;
    h.param1 = 0x8000;
    const auto bytes = tape::header_bytes(h);
    return block(0x00, Bytes(bytes.begin(), bytes.end()));
}

Bytes pattern(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 131 + i / 251);
    }
    return out;
}

// A converter image with files of several sizes in directory 3: chains of one to three sectors,
// an empty file and a headerless one.
Bytes image_with_files(const mb02::ConverterGeometry& geometry) {
    mb02::Store store;
    mb02::new_image(store, geometry, 1);
    mb02::create_directory(store, 3, mb02::Name{'f', 'u', 'z', 'z'});
    Bytes tape;
    for (const Bytes& part :
         {header(0, 40), block(0xFF, pattern(40)), header(3, 2500), block(0xFF, pattern(2500)),
          header(1, 0), block(0xFF, {}), block(0x55, pattern(1024)), header(3, 1025),
          block(0xFF, pattern(1025))}) {
        tape.insert(tape.end(), part.begin(), part.end());
    }
    std::ostringstream out;
    convert_blocks(store, 3, tape, out);
    return Bytes(store.image.bytes.begin(), store.image.bytes.end());
}

const Bytes& base_image(bool vault) {
    static const Bytes images[2] = {image_with_files(mb02::kReelkitGeometry),
                                    image_with_files(mb02::kReelvaultGeometry)};
    return images[vault ? 1 : 0];
}

// The tape the run appends to; no run may change it.
Bytes existing_tape() {
    Bytes tape = header(3, 2);
    const Bytes data = block(0xFF, {0xAA, 0x55});
    tape.insert(tape.end(), data.begin(), data.end());
    return tape;
}

using FuzzChain = ModelChain;

enum class Fate { none, file, skipped };

// An entry as the format describes it: byte 0 bit 7 marks it in use, 0x80 is a directory header,
// 0x90 a tape header alone, 0xA0 a body alone, 0xB0 both; any other kind in use, or a body longer
// than a tape block holds, is skipped. The header is bytes 5..21, except that a CODE file stored
// from a raw binary (address word other than 0x4001) loads at its address word.
struct ModelEntry {
    Fate fate = Fate::none;
    std::optional<Bytes> header;
    bool has_body = false;
    std::uint8_t flag = 0;
    std::uint32_t length = 0;
    std::uint32_t first = 0;
};

ModelEntry model_entry(std::span<const std::uint8_t> e) {
    ModelEntry m;
    const std::uint8_t kind = e[0];
    if ((kind & 0x80) == 0 || kind == 0x80) {
        return m;
    }
    if (kind != 0x90 && kind != 0xA0 && kind != 0xB0) {
        m.fate = Fate::skipped;
        return m;
    }
    m.has_body = kind != 0x90;
    m.length = read_le32(e.data() + 24);
    if (m.has_body && m.length > 65533) {
        m.fate = Fate::skipped;
        return m;
    }
    m.fate = Fate::file;
    if (kind != 0xA0) {
        Bytes header(e.begin() + 5, e.begin() + 22);
        if (header[0] == 3 && read_le16(e.data() + 22) != 0x4001) {
            header[13] = e[22];
            header[14] = e[23];
        }
        m.header = header;
    }
    m.flag = e[28];
    m.first = read_le16(e.data() + 30) & 0x3FFF;
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    const std::uint8_t directory = input.byte();
    Bytes image = input.rest();
    if (control & 1) {
        image = overlay(base_image(control & 4), image);
    }
    const bool one_directory = control & 2;
    const bool tzx = control & 8;
    const std::string tape_path = tzx ? "out.tzx" : "out.tap";

    MemoryFileSystem fs;
    const Bytes old_tape = existing_tape();
    Bytes old_file = old_tape;
    if (tzx) {
        ByteBuffer file;
        const auto header = tape::tzx_file_header();
        file.assign(header.begin(), header.end());
        tape::append_tap_as_tzx(file, old_tape);
        old_file.assign(file.begin(), file.end());
    }
    fs.put("disk.mbd", image);
    fs.put(tape_path, old_file);
    std::vector<std::string> args{"unvault", "disk.mbd"};
    if (one_directory) {
        args.push_back(std::to_string(directory));
    }
    args.push_back(tape_path);
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_unvault(args, {in, out, err}, fs);

    require(code == 0 || code == 3 || code == 4 || code == 5, "exit code " + std::to_string(code));
    require(fs.paths() == std::vector<std::string>{"disk.mbd", tape_path},
            "a temporary file was left behind");
    require(fs.find("disk.mbd")->bytes == image, "unvault changed the image");
    const ByteBuffer& file = fs.find(tape_path)->bytes;
    require(file.size() >= old_file.size() &&
                std::equal(old_file.begin(), old_file.end(), file.begin()),
            "the blocks already on the tape changed");
    ByteBuffer tape = file;
    if (tzx) {
        tape::TzxTape read = tape::tzx_to_tap(file);
        require(!read.damaged && read.warnings.empty(), "the TZX written does not read back");
        tape = std::move(read.tap);
    }
    if (code == 3 || code == 4) {
        require(tape.size() == old_tape.size(), "a refused image still wrote to the tape");
        return 0;
    }
    const auto blocks = whole_blocks(std::span(tape).subspan(old_tape.size()));
    require(blocks.has_value(), "the tape does not end in whole blocks");

    // The run read the image, so its layout fits. Every block written must be what the entries
    // give as the format describes them, the bodies exactly their chains' bytes; a sector
    // belongs to one chain, directories' first, so an entry whose chain reaches a sector an
    // earlier chain holds is skipped.
    const mb02::Mb02Image disk{image};
    const mb02::Layout layout = mb02::layout_from_boot(disk.sector(0));
    require(mb02::layout_fits(layout, disk.sector_count()), "a layout that does not fit was read");
    std::vector<bool> claimed(disk.sector_count(), false);
    std::vector<std::vector<std::uint32_t>> directories;
    for (std::size_t d = 0; d < mb02::kRootSlots; ++d) {
        const auto slot = disk.sector(layout.root_sector).subspan(d * 4, 4);
        if (slot[0] != 0x80 || (one_directory && d != directory)) {
            continue;
        }
        const std::uint32_t first = read_le16(slot.data() + 2) & 0x3FFF;
        const FuzzChain chain = model_chain(disk, layout, first, &claimed);
        require(chain.whole, "a broken directory was read");
        directories.push_back(chain.sectors);
    }
    std::size_t next = 0;
    bool stopped = false, skipped = false;
    for (const auto& sectors : directories) {
        for (std::size_t i = 0; i < sectors.size() * mb02::kEntriesPerSector && !stopped; ++i) {
            const auto entry =
                disk.sector(sectors[i / mb02::kEntriesPerSector])
                    .subspan(i % mb02::kEntriesPerSector * mb02::kEntrySize, mb02::kEntrySize);
            const ModelEntry expected = model_entry(entry);
            if (expected.fate == Fate::none) {
                continue;
            }
            if (expected.fate == Fate::skipped) {
                skipped = true;
                continue;
            }
            std::optional<Bytes> body = Bytes{};
            if (expected.has_body && expected.length > 0) {
                const FuzzChain chain = model_chain(disk, layout, expected.first, &claimed);
                if (chain.crossed) {
                    skipped = true;
                    continue;
                }
                body = mb02_file_bytes(disk, layout, expected.first, expected.length);
            }
            if (next == blocks->size()) {
                stopped = true; // a broken chain: the file is not on the tape at all
                break;
            }
            if (expected.header) {
                require((*blocks)[next].flag == 0 &&
                            std::ranges::equal((*blocks)[next].payload, *expected.header),
                        "a header block differs from its entry");
                ++next;
            }
            if (expected.has_body) {
                require(next < blocks->size() && body && (*blocks)[next].flag == expected.flag &&
                            (*blocks)[next].payload == *body,
                        "a data block differs from its file's chain");
                ++next;
            }
        }
        if (stopped) {
            break;
        }
    }
    require(next == blocks->size(), "more blocks than files on the tape");
    require(!stopped || out.str().ends_with("Disk error!!!\n\n"), "a file is missing");
    require(code == (stopped || skipped ? 5 : 0), "exit code " + std::to_string(code));
    return 0;
}
