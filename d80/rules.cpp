// The D80 verdicts: the recogniser, the geometry, what tools accept, a table value in a chain.

#include "d80/rules.hpp"

#include <algorithm>

namespace reel::d80 {

namespace {

constexpr std::array<std::uint8_t, 4> kSdos{'S', 'D', 'O', 'S'};

} // namespace

bool recognise(std::span<const std::uint8_t> file) {
    return file.size() >= kSignatureOffset + kSdos.size() &&
           std::equal(kSdos.begin(), kSdos.end(), file.begin() + kSignatureOffset);
}

Geometry geometry_of(const D80DiskInfo& info) {
    return {info.format[2], info.format[3],
            static_cast<std::uint8_t>((info.format[1] & kTwoSidesFlag) != 0 ? 2 : 1)};
}

Geometry geometry_of(std::span<const std::uint8_t> file) {
    if (file.size() <= kSectorsPerTrackOffset) {
        return {0, 0, 1};
    }
    return {file[kTracksOffset], file[kSectorsPerTrackOffset],
            static_cast<std::uint8_t>((file[kFlagsOffset] & kTwoSidesFlag) != 0 ? 2 : 1)};
}

std::size_t whole_image_size(std::span<const std::uint8_t> file) {
    return recognise(file) ? geometry_of(file).image_size() : 0;
}

bool is_whole_image(std::span<const std::uint8_t> file) {
    const std::size_t whole = whole_image_size(file);
    return whole != 0 && whole == file.size();
}

formats::Opening check_d80_for_writing(const D80DiskInfo& info) {
    if (info.signature != kSdos) {
        return formats::Opening::not_image;
    }
    const Geometry geometry = geometry_of(info);
    if (geometry.sides == 2 && geometry.tracks == 80 && geometry.sectors_per_track == 9) {
        return formats::Opening::usable;
    }
    return formats::Opening::unsupported;
}

std::string unwritable_geometry(std::uint32_t tracks, std::uint32_t sectors_per_track,
                                std::uint32_t sides) {
    if (sectors_per_track != kWritableSectorsPerTrack) {
        return "D80 disks have 9 sectors a track";
    }
    if (sides != 1 && sides != 2) {
        return "D80 disks have 1 or 2 sides";
    }
    if (tracks < kMinWritableTracks || tracks > kMaxTracks) {
        return "D80 disks have 2 to 94 tracks";
    }
    return {};
}

bool is_writable(const Geometry& geometry) {
    return unwritable_geometry(geometry.tracks, geometry.sectors_per_track, geometry.sides).empty();
}

formats::Opening check_d80_for_reading(const D80DiskInfo& info) {
    if (info.signature != kSdos) {
        return formats::Opening::not_image;
    }
    const Geometry geometry = geometry_of(info);
    if (geometry.tracks > kMaxTracks || geometry.sectors_per_track > 10) {
        return formats::Opening::unsupported;
    }
    return formats::Opening::usable;
}

Link link_of(std::uint16_t value, bool first) {
    if (value >= kFatLast) {
        return {std::nullopt, true, value == kFatLast ? kSectorSize : value - kFatLast};
    }
    if (value == kFatEmptyFile && first) {
        return {std::nullopt, true, 0};
    }
    if (value == kFatFree) {
        return {Fault::chain_free_sector};
    }
    if (value >= kFatEmptyFile) {
        // The empty-file mark past the first sector, the unavailable and the bad mark, and the
        // values no sector number reaches.
        return {Fault::chain_bad_value};
    }
    return {};
}

} // namespace reel::d80
