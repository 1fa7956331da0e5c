// reelcopy's disk: storing a tape's files in a new or an existing D80 image.

#include "convert/d80_disk.hpp"

#include "common/exit_codes.hpp"
#include "common/names.hpp"
#include "common/text.hpp"
#include "convert/tape_to_disk.hpp"
#include "d80/check.hpp"
#include "d80/image.hpp"
#include "d80/volume.hpp"

#include <memory>
#include <ostream>

namespace reel::convert {

namespace {

// Presents a D80 image as the disk that a tape's files are stored on, and reports refusals in the
// user's terms. tape_to_d80 builds one D80Disk for the run and hands it to tape_to_disk, which
// works through the DiskForTape interface. open loads or formats an image, checks it and turns it
// into the DiskImage that image and directory_keys use, so both need a successful open first. The
// two refusal builders after the class supply the messages for images that open does not accept.
class D80Disk final : public DiskForTape {
public:
    D80Disk(const std::string& image_path, const std::optional<std::string>& chosen_name,
            std::uint32_t time_seed)
        : image_path_(image_path), chosen_name_(chosen_name), time_seed_(time_seed) {}

    std::size_t image_size() const override { return d80::kImageSize; }
    std::size_t whole_size(std::span<const std::uint8_t> file) const override {
        return d80::whole_image_size(file);
    }

    // Has three sources for the image: the existing bytes, a new one under the chosen name, or a
    // new one named after the image path. Each failure returns before disk_ is set, so a refused
    // image never becomes reachable through image().
    std::optional<Failure> open(std::optional<ByteBuffer> existing, std::uint64_t length,
                                const Report& report) override {
        const bool loaded = existing.has_value();
        if (existing) {
            image_ = d80::load_d80_image(std::move(*existing), d80::kImageSize);
        } else if (chosen_name_) {
            image_ = d80::create_d80_image(take_name<10>(*chosen_name_), time_seed_);
        } else {
            // Recorded only on this branch, so named_after_path stays empty when the disk was
            // loaded or its name was chosen.
            named_after_ = NamedAfterPath{"disk", image_path_};
            image_ = d80::create_d80_image(image_path_, time_seed_);
        }
        // Runs for new images as well as loaded ones, and before the damage check, which therefore
        // sees only images of a supported kind.
        switch (d80::check_d80_for_writing(*image_)) {
        case formats::Opening::not_image:
            return not_d80(image_path_);
        case formats::Opening::unsupported:
            return d80_unsupported(image_path_);
        case formats::Opening::usable:
        case formats::Opening::damaged: // never given: damage is the checker's to judge
            break;
        }
        if (loaded) {
            // Damage the run would build on or hide is refused before anything is built on it.
            const auto damage = d80::damage_for_writing(image_->bytes, length, false);
            if (!damage.empty()) {
                // One headline for the user, then one detail line for each problem found, so the
                // whole list is shown at once instead of the first item alone.
                Failure refused{kExitNotImage,
                                strprintf("'%s' is damaged D80 disk image!\n", image_path_.c_str()),
                                {}};
                for (const d80::Problem& problem : damage) {
                    refused.details.push_back("'" + image_path_ + "': " + d80::describe(problem));
                }
                return refused;
            }
        }
        // The disk keeps its name: the files on it were stored under that one.
        if (loaded && chosen_name_) {
            report.err << report.program
                       << strprintf(": warning: name '%s' not used: '%s' exists already and keeps "
                                    "its own\n",
                                    chosen_name_->c_str(), image_path_.c_str());
        }
        // Ownership moves from image_ to disk_ here. The reset matters because a moved-from
        // optional still counts as holding a value; after it, image_ is empty and disk_ is the
        // only holder.
        disk_ = d80::disk_image(std::move(*image_));
        image_.reset();
        return std::nullopt;
    }

    // Dereferences disk_ without a check: it is null until open has returned nothing.
    formats::DiskImage& image() override { return *disk_; }

    // Pairs a short message with a reason that can be put into a sentence. Only directory_full is
    // told apart; whatever other result is passed reads as a full disk, so this is meant for a
    // result that stopped the storing.
    StoreStop stop(formats::AddResult result) const override {
        if (result == formats::AddResult::directory_full) {
            return {"Directory full!!!\n",
                    strprintf("the directory is full (all %u entries are taken)",
                              static_cast<unsigned>(d80::kDirectorySlots))};
        }
        return {"Disk full!!!\n", "the disk is full"};
    }

    const formats::Format& format() const override {
        return formats::format(formats::FormatId::d80);
    }

    // Decodes the directory from the disk's bytes at each call instead of keeping a list. Free
    // slots are skipped, and the keys follow the order of directory_slot_offsets. The type letter
    // is part of the key, so two entries with the same name but different letters give different
    // keys.
    std::vector<FileKey> directory_keys() override {
        std::vector<FileKey> keys;
        for (const std::size_t offset : d80::directory_slot_offsets()) {
            const d80::D80DirEntry entry =
                d80::entry_from_bytes(std::span<const std::uint8_t, d80::kEntrySize>(
                    disk_->bytes().data() + offset, d80::kEntrySize));
            if (!d80::slot_is_free(entry.type_letter)) {
                keys.push_back({entry.type_letter, {entry.name.begin(), entry.name.end()}});
            }
        }
        return keys;
    }

    std::string_view kind() const override { return kD80Kind; }

    std::string cannot_create_message(const std::string& path) const override {
        return strprintf("Can't create D80 image file '%s'!\n", path.c_str());
    }

    std::optional<NamedAfterPath> named_after_path() const override { return named_after_; }

private:
    std::string image_path_;
    std::optional<std::string> chosen_name_;
    // Used only when a new image is formatted; a loaded one ignores it.
    std::uint32_t time_seed_;
    // Until the image is accepted; then the disk holds it.
    std::optional<d80::D80Image> image_;
    std::unique_ptr<formats::DiskImage> disk_;
    std::optional<NamedAfterPath> named_after_;
};

} // namespace

Failure not_d80(const std::string& image_path) {
    return {kExitNotImage, strprintf("'%s' is not D80 disk image!\n", image_path.c_str()), {}};
}

Failure d80_unsupported(const std::string& image_path) {
    return {kExitUnsupported,
            strprintf("Existing D80 image in '%s' is not supported!\n", image_path.c_str()),
            {}};
}

// The disk lives on this stack frame and is passed on by name, so the image it holds is released
// when the run returns, whether or not it failed.
std::optional<Failure> tape_to_d80(FileSystem& fs, std::istream& in, const std::string& tape_path,
                                   const std::string& image_path,
                                   const std::optional<std::string>& chosen_name,
                                   const Console& console, std::uint32_t time_seed) {
    D80Disk disk(image_path, chosen_name, time_seed);
    return tape_to_disk(fs, in, tape_path, image_path, disk, console);
}

} // namespace reel::convert
