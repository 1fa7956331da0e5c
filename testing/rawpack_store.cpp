// rawpack's store, fed from bytes in memory.

#include "testing/rawpack_store.hpp"

#include <algorithm>

namespace reel {

StoreStatus store_file(RawpackDisk& disk, std::size_t directory, const StoredFile& file,
                       std::span<const std::uint8_t> data) {
    // The callback hands out the next bytes and shrinks the span, so the store must not ask for
    // more than data.size() in total.
    return store_file(disk, directory, file, data.size(), [&](std::span<std::uint8_t> out) {
        std::copy_n(data.begin(), out.size(), out.begin());
        data = data.subspan(out.size());
        return true;
    });
}

} // namespace reel
