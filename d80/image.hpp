#pragma once
// D80 images behind the disk image interface: the factories the registry's D80 row holds.
// Every rule comes from this folder (volume, check, tape_files); this only puts them behind
// formats::DiskImage, the way reeldisk and the converter work on an image.

#include "d80/volume.hpp"
#include "formats/disk_image.hpp"

#include <memory>

namespace reel::d80 {

class D80Format final : public formats::DiskFormat {
public:
    formats::Capabilities capabilities() const override;
    std::size_t largest_image() const override;
    formats::Opened open(ByteBuffer bytes) const override;
    // A new image of any geometry the writers change, 80 x 9 x 2 unless told otherwise.
    std::unique_ptr<formats::DiskImage> create(const formats::NewImage& image) const override;
    formats::DiskGeometry usual_geometry() const override;
    std::string geometry_refusal(const formats::DiskGeometry& geometry) const override;
    std::vector<std::string> damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                    const formats::WriteScope& scope) const override;
    formats::StoredAs stored_as(const formats::SpectrumFile& file,
                                std::size_t headerless_index) const override;
};

extern const D80Format kDiskFormat;

// An image a writer has loaded and accepted by its own rules, behind the interface.
std::unique_ptr<formats::DiskImage> disk_image(D80Image image);

} // namespace reel::d80
