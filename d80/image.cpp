// A D80 image in memory, worked on through the disk image interface.

#include "d80/image.hpp"

#include "common/text.hpp"
#include "d80/check.hpp"
#include "d80/tape_files.hpp"
#include "d80/volume.hpp"
#include "tape/header_text.hpp"

#include <algorithm>
#include <utility>

namespace reel::d80 {

const D80Format kDiskFormat{};

namespace {

using formats::AddResult;
using formats::Entry;
using formats::FileName;
using formats::NameForm;

// Stored names and the disk's name are padded with zero bytes.
constexpr NameForm kNames{10, 0};

using Name = std::array<std::uint8_t, 10>;

// A name as the disk keeps it: padded as it came, then the trailing run of spaces a tape pads
// with turned into the disk's zero bytes.
Name stored_name(const FileName& name) {
    const FileName padded = FileName::padded(name.bytes, {kNames.length, name.form.pad});
    Name out{};
    std::copy(padded.bytes.begin(), padded.bytes.end(), out.begin());
    trim_name_spaces(out);
    return out;
}

FileName file_name(const Name& name) {
    FileName out;
    out.form = kNames;
    out.bytes.assign(name.begin(), name.end());
    return out;
}

std::vector<std::string> image_damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                      const formats::WriteScope& scope) {
    std::vector<std::string> lines;
    for (const Problem& problem : damage_for_writing(bytes, held, scope.anywhere)) {
        lines.push_back(describe(problem));
    }
    return lines;
}

class D80DiskImage final : public formats::DiskImage {
public:
    explicit D80DiskImage(D80Image image) : image_(std::move(image)) {}

    formats::Capabilities capabilities() const override {
        formats::Capabilities can = kDiskFormat.capabilities();
        can.writable = is_writable(geometry_of(image_.info));
        return can;
    }

    FileName label() const override { return file_name(image_.info.disk_name); }

    std::vector<formats::Directory> directories() const override { return {}; }

    // Every file in directory order, numbered by its slot.
    void visit_entries(const formats::EntryListing& listing,
                       const std::function<bool(const Entry&)>& visit) const override {
        const auto offsets = directory_slot_offsets();
        // One entry, its name's bytes kept from one to the next.
        Entry entry;
        for (std::size_t slot = 0; slot < offsets.size(); ++slot) {
            const std::uint8_t first = image_.bytes[offsets[slot]];
            if (listing.erased ? slot_never_used(first) : slot_is_free(first)) {
                continue;
            }
            const D80DirEntry decoded = entry_at(image_.bytes, offsets[slot]);
            entry.number = slot;
            entry.offset = offsets[slot];
            entry.name.form = kNames;
            entry.name.bytes.assign(decoded.name.begin(), decoded.name.end());
            entry.length = decoded.length;
            entry.type = decoded.type_letter;
            if (!visit(entry)) {
                return;
            }
        }
    }

    std::string type_text(const Entry& entry) const override {
        const D80DirEntry decoded = entry_at(image_.bytes, entry.offset);
        const int type = tape_type_for_letter(decoded.type_letter);
        if (type == kHeaderlessType) {
            return "Headerless";
        }
        if (type >= 0) {
            return tape::type_text(static_cast<std::uint8_t>(type));
        }
        return "Type " + tape::spectrum_text({&decoded.type_letter, 1});
    }

    std::string parameters_text(const Entry& entry) const override {
        const D80DirEntry decoded = entry_at(image_.bytes, entry.offset);
        const int type = tape_type_for_letter(decoded.type_letter);
        if (type == kHeaderlessType) {
            return strprintf("flag 0x%02X", decoded.flag);
        }
        if (type >= 0) {
            return tape::parameters_text(static_cast<std::uint8_t>(type), decoded.param1,
                                         decoded.param2);
        }
        return strprintf("params %u, %u", decoded.param1, decoded.param2);
    }

    using formats::DiskImage::read;
    formats::ReadResult read(const Entry& entry,
                             const formats::ReadOptions& options) const override {
        formats::ReadResult result;
        const D80DirEntry decoded = entry_at(image_.bytes, entry.offset);
        const auto blocks = tape_file_for_entry(decoded);
        if (options.tape_files_only) {
            if (!blocks) {
                return not_a_file(result);
            }
            result.file.header = blocks->header;
            result.file.flag = blocks->flag;
            // An entry the image file holds only in part, or a file of some length whose first
            // sector the FAT marks as an empty file's, gives no data it could be sure of.
            if (entry.offset + kEntrySize > image_.held ||
                (decoded.length > 0 &&
                 d80_fat_get(image_, decoded.first_sector) == kFatEmptyFile)) {
                result.status = formats::ReadStatus::broken;
                result.why = "its chain is broken";
                return result;
            }
        }
        if (decoded.length > 0) {
            const std::size_t sectors = (decoded.length + kSectorSize - 1) / kSectorSize;
            if (options.in_place) {
                // The sectors the pieces lie in are the file's places: one walk of the chain,
                // not two, for an extractor of a full image.
                result.places.reserve(sectors);
                result.pieces.reserve(sectors);
            } else {
                result.places = chain(decoded.first_sector);
                result.file.data.reserve(decoded.length);
            }
            const auto status = d80_export_file(image_, decoded, [&](auto piece) {
                if (options.in_place) {
                    result.places.push_back(static_cast<std::uint32_t>(
                        static_cast<std::size_t>(piece.data() - image_.bytes.data()) /
                        kSectorSize));
                    result.pieces.push_back(piece);
                } else {
                    result.file.data.insert(result.file.data.end(), piece.begin(), piece.end());
                }
                return true;
            });
            if (status != ExportStatus::ok) {
                result.status = formats::ReadStatus::broken;
                result.why = "its chain is broken";
                return result;
            }
        }
        if (options.tape_files_only) {
            return result;
        }
        if (!blocks) {
            return not_a_file(result);
        }
        result.file.header = blocks->header;
        result.file.flag = blocks->flag;
        return result;
    }

    std::vector<std::string> damage(const formats::WriteScope& scope) const override {
        return image_damage(image_.bytes, image_.bytes.size(), scope);
    }

    AddResult add(const formats::NewEntry& added) override {
        const std::size_t size = added.length();
        if (size > capabilities().largest_file) {
            return AddResult::too_long;
        }
        const auto length = static_cast<std::uint16_t>(size);
        const auto& file = added.file;
        D80DirEntry entry = file.header
                                ? entry_for_tape_header(*file.header)
                                : entry_for_headerless(file.flag.value_or(0xFF), 'A', length);
        entry.name = stored_name(added.name);
        entry.length = length;
        const auto offsets = directory_slot_offsets();
        if (std::none_of(offsets.begin(), offsets.end(),
                         [&](std::size_t at) { return slot_is_free(image_.bytes[at]); })) {
            return AddResult::directory_full;
        }
        entry.first_sector = static_cast<std::uint16_t>(d80_find_free_sector(image_, 0));
        if (entry.first_sector == 0) {
            return AddResult::disk_full;
        }
        d80_add_entry(image_, entry);
        return d80_store_file(image_, entry, added.source()) ? AddResult::ok : AddResult::disk_full;
    }

    void remove(const Entry& entry) override {
        const D80DirEntry decoded = entry_at(image_.bytes, entry.offset);
        for (const std::uint32_t sector : chain(decoded.first_sector)) {
            d80_fat_set(image_, sector, kFatFree);
            const auto bytes = std::span(image_.bytes).subspan(sector * kSectorSize, kSectorSize);
            std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        }
        const auto slot = std::span(image_.bytes).subspan(entry.offset, kEntrySize);
        std::fill(slot.begin(), slot.end(), kNeverUsed);
    }

    void rename(const Entry& entry, const FileName& name) override {
        const Name stored = stored_name(name);
        std::copy(stored.begin(), stored.end(), image_.bytes.begin() + entry.offset + 1);
    }

    void set_label(const FileName& name) override {
        const FileName padded = FileName::padded(name.bytes, kNames);
        std::copy(padded.bytes.begin(), padded.bytes.end(), image_.info.disk_name.begin());
        disk_info_to_bytes(image_.info, std::span<std::uint8_t, kInfoSize>(
                                            image_.bytes.data() + kInfoOffset, kInfoSize));
    }

    std::optional<std::uint64_t> free_bytes() const override {
        std::uint64_t free = 0;
        for (std::uint32_t n = kFirstDataSector; n < disk_sectors(image_); ++n) {
            free += d80_fat_get(image_, n) == kFatFree ? kSectorSize : 0;
        }
        return free;
    }

    std::span<const std::uint8_t> finish() override { return bytes(); }
    std::span<const std::uint8_t> bytes() const override { return image_.bytes; }

private:
    static formats::ReadResult not_a_file(formats::ReadResult& result) {
        result.status = formats::ReadStatus::not_a_file;
        result.why = "its type letter is none a tape file has";
        return std::move(result);
    }

    // The sectors of a chain as far as it can be followed.
    std::vector<std::uint32_t> chain(std::uint32_t first) const {
        std::vector<std::uint32_t> sectors;
        walk_chain(image_.bytes, first, [&sectors](std::uint32_t sector, std::size_t) {
            sectors.push_back(sector);
            return true;
        });
        return sectors;
    }

    D80Image image_;
};

} // namespace

std::unique_ptr<formats::DiskImage> disk_image(D80Image image) {
    return std::make_unique<D80DiskImage>(std::move(image));
}

formats::Capabilities D80Format::capabilities() const {
    formats::Capabilities can;
    can.names = kNames;
    can.labels = kNames;
    can.writable_only = "D80 images of 2 to 94 tracks x 9 sectors x 1 or 2 sides";
    return can;
}

std::size_t D80Format::largest_image() const {
    return kReadCapacity;
}

formats::Opened D80Format::open(ByteBuffer bytes) const {
    formats::Opened result;
    if (!recognise(bytes)) {
        return result;
    }
    const std::size_t size = bytes.size();
    if (size < kFirstDataSector * kSectorSize) {
        result.verdict = formats::Opening::damaged;
        return result;
    }
    D80Image image = load_d80_image(std::move(bytes), size);
    if (check_d80_for_reading(image) != formats::Opening::usable) {
        result.verdict = formats::Opening::unsupported;
        return result;
    }
    result.verdict = formats::Opening::usable;
    result.image = std::make_unique<D80DiskImage>(std::move(image));
    return result;
}

std::unique_ptr<formats::DiskImage> D80Format::create(const formats::NewImage& image) const {
    const formats::DiskGeometry asked = image.geometry(usual_geometry());
    if (!geometry_refusal(asked).empty()) {
        return nullptr;
    }
    const FileName padded = FileName::padded(image.label.bytes, kNames);
    Name name{};
    std::copy(padded.bytes.begin(), padded.bytes.end(), name.begin());
    const Geometry geometry{static_cast<std::uint8_t>(asked.tracks),
                            static_cast<std::uint8_t>(asked.sectors_per_track),
                            static_cast<std::uint8_t>(asked.sides)};
    return std::make_unique<D80DiskImage>(create_d80_image(name, image.seed, geometry));
}

formats::DiskGeometry D80Format::usual_geometry() const {
    return {kDefaultGeometry.tracks, kDefaultGeometry.sectors_per_track, kDefaultGeometry.sides};
}

std::string D80Format::geometry_refusal(const formats::DiskGeometry& geometry) const {
    return unwritable_geometry(geometry.tracks, geometry.sectors_per_track, geometry.sides);
}

std::vector<std::string> D80Format::damage(std::span<const std::uint8_t> bytes, std::size_t held,
                                           const formats::WriteScope& scope) const {
    return image_damage(bytes, held, scope);
}

formats::StoredAs D80Format::stored_as(const formats::SpectrumFile& file,
                                       std::size_t headerless_index) const {
    // The entry the converter makes, read back as the extractor reads it.
    const D80DirEntry entry = file.header
                                  ? entry_for_tape_header(*file.header)
                                  : entry_for_headerless(file.flag.value_or(0xFF),
                                                         headerless_letter(headerless_index), 0);
    formats::StoredAs stored;
    stored.key = formats::FileKey{entry.type_letter, {entry.name.begin(), entry.name.end()}};
    stored.name = file_name(entry.name);
    if (const auto back = tape_file_for_entry(entry)) {
        stored.back.header = back->header;
        stored.back.flag = file.has_data() ? back->flag : std::nullopt;
    }
    return stored;
}

} // namespace reel::d80
