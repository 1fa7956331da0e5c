// rawpack on an existing image of any bytes: loading must refuse what it cannot work on, and
// storing a file in what it accepts must stay inside the image and end. The sanitizers and
// libFuzzer's timeout do the checking.
//
// Input: byte 0 the directory, bytes 1-2 the file length in units of 7 bytes, then the image.

#include "programs/rawpack/image.hpp"
#include "testing/rawpack_store.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t directory = data[0];
    const std::size_t length = static_cast<std::size_t>(data[1] | (data[2] << 8)) * 7;
    reel::mb02::Mb02Image image{std::vector<std::uint8_t>(data + 3, data + size)};
    const std::size_t image_size = image.bytes.size();
    auto disk = reel::load_rawpack_image(std::move(image));
    if (!disk) {
        return 0;
    }
    const std::vector<std::uint8_t> file(length, 0xA5);
    if (length <= reel::free_space_bytes(*disk)) {
        reel::store_file(*disk, directory, {reel::stored_file_name("fuzz.mbd"), 0x8000}, file);
    }
    reel::mb02::seal_fat(*disk);
    if (disk->image.bytes.size() != image_size) {
        __builtin_trap();
    }
    return 0;
}
