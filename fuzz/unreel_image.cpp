// unreel's whole run on an image whose allocation table and first directory sector come from the
// input, laid over an image that holds files of every kind. Whatever the damage, every block left
// in the tape must be whole: its length word matches its bytes and its checksum is right.

#include "d80/d80.hpp"
#include "programs/unreel/unreel.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string work_directory() {
    // A RAM file system, where there is one: every run writes a whole image and syncs.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/reel-fuzz-unreel-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

std::vector<std::uint8_t> template_image() {
    reel::D80Image image = *reel::create_d80_image("disk.d80", 1);
    std::vector<std::uint8_t> data(3000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13);
    }
    const char letters[] = "PCNBHX";
    for (int i = 0; i < 12; ++i) {
        const auto length = static_cast<std::uint16_t>(i * 271 % 1400);
        reel::D80DirEntry entry = reel::d80_entry_for_headerless(
            static_cast<std::uint8_t>(i), static_cast<char>('A' + i), length);
        entry.type_letter = static_cast<std::uint8_t>(letters[i % 6]);
        entry.first_sector = static_cast<std::uint16_t>(reel::d80_find_free_sector(image, 0));
        reel::d80_add_entry(image, entry);
        reel::d80_store_file(image, entry, data);
    }
    return image.bytes;
}

bool whole_blocks(const std::vector<std::uint8_t>& tape) {
    std::size_t offset = 0;
    while (offset < tape.size()) {
        if (tape.size() - offset < 4) {
            return false;
        }
        const std::size_t length = tape[offset] | (tape[offset + 1] << 8);
        if (length < 2 || tape.size() - offset - 2 < length) {
            return false;
        }
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) {
            sum ^= tape[offset + 2 + i];
        }
        if (sum != 0) {
            return false;
        }
        offset += length + 2;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = work_directory();
    static const std::vector<std::uint8_t> base = template_image();
    const std::string image = dir + "/disk.d80";
    const std::string tape = dir + "/out.tap";

    // The first bytes land on the directory's first sector, the rest on the allocation table
    // from the values of the data sectors on, so that short inputs reach both.
    std::vector<std::uint8_t> disk = base;
    const std::size_t slots = std::min(size, std::size_t{512});
    std::copy_n(data, slots, disk.begin() + 6 * 512);
    std::copy_n(data + slots, std::min(size - slots, std::size_t{5 * 512 - 21}),
                disk.begin() + 512 + 21);
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(disk.data()),
                  static_cast<std::streamsize>(disk.size()));
    }
    ::unlink(tape.c_str());

    std::istringstream in;
    std::ostringstream out, err;
    const int code = reel::run_unreel({"unreel", image, tape}, {in, out, err});
    if (code != 0 && code != 5) {
        std::abort();
    }
    std::ifstream written(tape, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(written)),
                                          std::istreambuf_iterator<char>());
    if (!whole_blocks(bytes)) {
        std::abort();
    }
    return 0;
}
