#pragma once
// MB-02 images behind the disk image interface: the factories the registry's MB-02 row holds.
// Every rule comes from this folder (volume, store, check, tape_files); this only puts them
// behind formats::DiskImage, the way reeldisk and the converters work on an image.

#include "formats/disk_image.hpp"
#include "mb02/store.hpp"

#include <memory>

namespace reel::mb02 {

class Mb02Format final : public formats::DiskFormat {
public:
    formats::Capabilities capabilities() const override;
    std::size_t largest_image() const override;
    formats::Opened open(ByteBuffer bytes) const override;
    // A new image of any geometry rawpack makes, reelkit's unless told otherwise; reelvault's
    // geometry gets reelvault's image of 2048 sectors.
    std::unique_ptr<formats::DiskImage> create(const formats::NewImage& image) const override;
    formats::DiskGeometry usual_geometry() const override;
    std::string geometry_refusal(const formats::DiskGeometry& geometry) const override;
    std::vector<std::string> damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                    const formats::WriteScope& scope) const override;
    formats::StoredAs stored_as(const formats::SpectrumFile& file,
                                std::size_t headerless_index) const override;
};

extern const Mb02Format kDiskFormat;

// An image a writer has loaded and accepted by its own rules (the converters' geometry and
// directory), behind the interface, its allocation policy kept.
std::unique_ptr<formats::DiskImage> disk_image(Store store);

} // namespace reel::mb02
