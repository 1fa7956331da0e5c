// reelcopy storing an arbitrary tape in a new or an arbitrary existing D80 image.
//
// Input: a control byte, the tape as a length-prefixed field, then the image. Control bit 0
// makes the image exist; bit 1 lays the image bytes over a fresh image instead of taking them
// as the whole file.

#include "programs/reelcopy/reelcopy.hpp"
#include "d80/volume.hpp"
#include "fuzz/support.hpp"

#include <algorithm>
#include <sstream>

using namespace reel;
using namespace reel::fuzz;

namespace {

// Whether a file's chain, followed as far as its values lead, reaches a sector whose value
// calls it free: a writer would hand that sector out again.
bool file_in_free_sector(const Bytes& image) {
    const auto value = [&](std::uint32_t n) { return d80::table_value(image, n); };
    for (const std::size_t offset : d80::directory_slot_offsets()) {
        if (image[offset] == 0xE5 || image[offset] == 0x00) {
            continue;
        }
        std::uint32_t s = image[offset + 17] | (image[offset + 18] << 8);
        for (std::uint32_t steps = 0; s >= 14 && s < 1705 && steps < 1705; ++steps) {
            const std::uint16_t v = value(s);
            if (v == 0) {
                return true;
            }
            if (v >= 0xC00) {
                break;
            }
            s = v;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    const std::uint8_t control = input.byte();
    const Bytes tape = input.field();
    Bytes image = input.rest();
    const bool existing = control & 1;
    // Made once: the base of overlaid images, and what a new image starts as.
    static const Bytes fresh = d80::create_d80_image(scratch("disk.d80"), 1).bytes;
    if (existing && (control & 2)) {
        image = overlay(fresh, image);
    }

    clear_scratch();
    const std::string tape_path = scratch("in.tap");
    const std::string image_path = scratch("disk.d80");
    put(tape_path, tape);
    if (existing) {
        put(image_path, image);
    }
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_reelcopy({"reelcopy", tape_path, image_path}, {in, out, err}, files(), 1);

    require(code == 0 || code == 3 || code == 4 || code == 5, "exit code " + std::to_string(code));
    // The image as reelcopy reads it: completed with zeros to its whole size.
    Bytes padded;
    if (existing) {
        padded = image;
        padded.resize(d80::kImageSize, 0);
    }
    const std::string problems_before = existing ? d80_problems(padded) : std::string();
    if (existing && file_in_free_sector(padded)) {
        require(code != 0, "an image whose files hold sectors marked free was written to");
    }
    const auto after = get(image_path);
    if (code != 0) {
        if (existing) {
            require(after && *after == image, "a failed run changed the image");
            require_entries({"disk.d80", "in.tap"});
        } else {
            require(!after, "a failed run left a new image behind");
            require_entries({"in.tap"});
        }
        return 0;
    }
    require_entries({"disk.d80", "in.tap"});
    require(after && after->size() == d80::kImageSize, "the image has the wrong length");
    // New files go only where nothing was: the checker finds exactly what it found before, and
    // a sound image stays sound.
    const std::string problems_after = d80_problems(*after);
    require(problems_after == problems_before, "the checker's findings changed:\nbefore:\n" +
                                                   problems_before + "after:\n" + problems_after);
    const Bytes& before = existing ? padded : fresh;
    require_d80_changes_confined(before, *after);

    // The new entries, in directory order, are the tape's files in tape order.
    const std::optional<Bytes> walked = walked_tape(tape);
    require(walked.has_value(), "a damaged TZX was stored");
    const std::vector<ModelFile> files = model_walk(*walked);
    std::size_t next = 0;
    for (const std::size_t offset : d80::directory_slot_offsets()) {
        if (std::equal(after->begin() + static_cast<std::ptrdiff_t>(offset),
                       after->begin() + static_cast<std::ptrdiff_t>(offset + 32),
                       before.begin() + static_cast<std::ptrdiff_t>(offset))) {
            continue;
        }
        require(next < files.size(), "more entries changed than the tape has files");
        const ModelFile& file = files[next++];
        const d80::D80DirEntry entry = d80::entry_from_bytes(
            std::span<const std::uint8_t, d80::kEntrySize>(after->data() + offset, 32));
        require(entry.length == static_cast<std::uint16_t>(file.length),
                "entry " + std::to_string(next - 1) + " has the wrong length");
        const auto stored = d80_chain_bytes(*after, entry.first_sector, entry.length);
        require(stored.has_value(), "a stored file's chain is broken");
        const std::size_t available = std::min<std::size_t>(
            entry.length, file.start < walked->size() ? walked->size() - file.start : 0);
        require(std::equal(stored->begin(),
                           stored->begin() + static_cast<std::ptrdiff_t>(available),
                           walked->begin() + static_cast<std::ptrdiff_t>(file.start)),
                "a stored file's bytes differ from the tape");
        require(std::all_of(stored->begin() + static_cast<std::ptrdiff_t>(available), stored->end(),
                            [](std::uint8_t b) { return b == 0; }),
                "bytes beyond the end of the tape are not stored as zeros");
    }
    require(next == files.size(), "the tape has " + std::to_string(files.size()) + " files but " +
                                      std::to_string(next) + " entries changed");
    return 0;
}
