#pragma once
// A disk or directory name taken from the path a user gave.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reel {

// The path up to its first '.', at most N characters, padded with `pad`. The path is taken as
// it stands, directories included: the stored name is what the user typed.
template <std::size_t N>
std::array<std::uint8_t, N> take_base_name(std::string_view path, std::uint8_t pad = 0) {
    std::array<std::uint8_t, N> name;
    name.fill(pad);
    const std::size_t end = std::min({path.find('.'), path.size(), N});
    std::copy_n(path.begin(), end, name.begin());
    return name;
}

} // namespace reel
