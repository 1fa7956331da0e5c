// reelcopy's whole run on a generated tape, into a new image or into an existing image whose
// allocation table the input overwrites. An image made from scratch must come
// out sound whatever the tape holds.

#include "d80/check.hpp"
#include "d80/d80.hpp"
#include "programs/reelcopy/reelcopy.hpp"

#include <cstdlib>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string work_directory() {
    // A RAM file system, where there is one: every run writes a whole image and syncs.
    std::string pattern = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/reel-fuzz-reelcopy-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern;
}

void write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = work_directory();
    const std::string tape = dir + "/in.tap";
    const std::string image = dir + "/disk.d80";
    std::span<const std::uint8_t> input(data, size);
    ::unlink(image.c_str());

    // First byte odd: an existing image, its table and directory taken from the next bytes.
    const bool existing = !input.empty() && (input[0] & 1) != 0;
    if (!input.empty()) {
        input = input.subspan(1);
    }
    if (existing) {
        std::vector<std::uint8_t> disk = reel::create_d80_image("disk.d80", 1)->bytes;
        // A byte says how much of the input overwrites the table from the data sectors' values
        // on; the directory is left as made, since reelcopy only looks for free slots in it.
        const std::size_t wanted = input.empty() ? 0 : input[0] * std::size_t{10};
        input = input.subspan(input.empty() ? 0 : 1);
        const std::size_t overlay = std::min({input.size(), wanted, std::size_t{5 * 512 - 21}});
        std::copy_n(input.begin(), overlay, disk.begin() + 512 + 21);
        input = input.subspan(overlay);
        write_file(image, disk);
    }
    write_file(tape, input);

    std::istringstream in;
    std::ostringstream out, err;
    const int code = reel::run_reelcopy({"reelcopy", tape, image}, {in, out, err}, 1);
    if (code != 0 && code != 5) {
        std::abort();
    }
    if (!existing && code == 0 && !reel::check_d80_image(read_whole(image)).empty()) {
        std::abort();
    }
    return 0;
}
