// The converters' walk over any tape into any damaged version of an image: the acceptance
// test must refuse what the store cannot work on safely, and storing the tape in what it
// accepts must stay inside the image and end. The sanitizers and libFuzzer's timeout do the
// checking; the layout's own sectors are compared here.
//
// Input: byte 0 the directory, byte 1 bit 0 the geometry (reelkit or reelvault), bytes 2-3 the
// number n of damage patches, then n patches of 3 bytes (a little-endian offset into the first
// 64 KiB of the image and the byte to put there), then the tape.

#include "programs/reelkit/converter.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const auto directory = data[0];
    const reel::ConverterGeometry& geometry =
        (data[1] & 1) != 0 ? reel::kReelvaultGeometry : reel::kReelkitGeometry;
    const std::size_t patches = std::min<std::size_t>(data[2] | (data[3] << 8), (size - 4) / 3);
    reel::Mb02Store store;
    if (!reel::new_image(store, geometry, 1)) {
        return 0;
    }
    reel::create_directory(store, 3, reel::take_base_name("fuzz"));
    const std::uint8_t* patch = data + 4;
    for (std::size_t i = 0; i < patches; ++i, patch += 3) {
        store.image.bytes[patch[0] | (patch[1] << 8)] = patch[2];
    }
    const std::span<const std::uint8_t> tape(patch, data + size);
    if (reel::check_image(store, directory) != reel::ImageCheck::usable) {
        return 0;
    }
    const std::vector<std::uint8_t> boot(store.image.bytes.begin(),
                                         store.image.bytes.begin() + 2048);
    std::ostringstream out;
    if (reel::ensure_directory(store, directory, reel::take_base_name("tape"))) {
        reel::convert_blocks(store, directory, tape, out);
    }
    if (store.image.bytes.size() != std::size_t{geometry.image_sectors} * reel::kMb02SectorSize ||
        !std::equal(boot.begin(), boot.end(), store.image.bytes.begin())) {
        __builtin_trap();
    }
    return 0;
}
