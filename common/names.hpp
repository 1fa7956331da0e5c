#pragma once
// A disk or directory name taken from the path a user gave.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace reel {

// `text` as a name of N bytes: cut to N, padded with `pad`.
template <std::size_t N>
std::array<std::uint8_t, N> take_name(std::string_view text, std::uint8_t pad = 0) {
    std::array<std::uint8_t, N> name;
    name.fill(pad);
    std::copy_n(text.begin(), std::min(text.size(), N), name.begin());
    return name;
}

// The path up to its first '.', at most N characters, padded with `pad`. The path is taken as
// it stands, directories included: the stored name is what the user typed.
template <std::size_t N>
std::array<std::uint8_t, N> take_base_name(std::string_view path, std::uint8_t pad = 0) {
    return take_name<N>(path.substr(0, path.find('.')), pad);
}

// The text take_base_name stores, unpadded.
inline std::string_view base_name_text(std::string_view path, std::size_t n) {
    return path.substr(0, std::min(path.find('.'), n));
}

// Whether a name taken from a path is one no user means as a name: empty (./game.tap), or
// holding a directory separator (games/game.tap).
inline bool name_is_path_part(std::string_view name) {
#ifdef _WIN32
    constexpr std::string_view kSeparators = "/\\";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    return name.empty() || name.find_first_of(kSeparators) != std::string_view::npos;
}

} // namespace reel
