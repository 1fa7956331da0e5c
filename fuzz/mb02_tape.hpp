#pragma once
// The tape converters (reelkit, reelvault) storing an arbitrary tape in a new or an existing
// MB-02 image, and what must hold afterwards. Shared by the targets for new and for existing
// images.

#include "fuzz/support.hpp"
#include "mb02/store.hpp"
#include "programs/reelkit/reelkit.hpp"
#include "programs/reelvault/reelvault.hpp"

#include <algorithm>
#include <sstream>

namespace reel::fuzz {

using namespace reel::mb02;

// A fresh image of the converter, as a new run formats it (seed 1).
inline const Mb02Image& fresh_converter_image(bool vault) {
    static const Mb02Image images[2] = {[] {
                                            Store store;
                                            new_image(store, kReelkitGeometry, 1);
                                            return store.image;
                                        }(),
                                        [] {
                                            Store store;
                                            new_image(store, kReelvaultGeometry, 1);
                                            return store.image;
                                        }()};
    return images[vault ? 1 : 0];
}

// Runs the converter on `tape` and `image` (none: no image file yet) and checks the outcome.
inline void run_converter(bool vault, std::uint8_t directory, const Bytes& tape,
                          const std::optional<Bytes>& image) {
    clear_scratch();
    const std::string tape_path = scratch("in.tap");
    const std::string image_path = scratch("disk.mbd");
    put(tape_path, tape);
    if (image) {
        put(image_path, *image);
    }
    const std::vector<std::string> args{vault ? "reelvault" : "reelkit", tape_path,
                                        std::to_string(directory), image_path};
    std::istringstream in;
    std::ostringstream out, err;
    const int code = vault ? run_reelvault(args, {in, out, err}, files(), 1)
                           : run_reelkit(args, {in, out, err}, files(), 1);

    require(code == 0 || code == 3 || code == 4 || code == 5, "exit code " + std::to_string(code));
    const ByteBuffer* after = get(image_path);
    if (code != 0) {
        if (image) {
            require(after && *after == *image, "a failed run changed the image");
            require_entries({"disk.mbd", "in.tap"});
        } else {
            require(!after, "a failed run left a new image behind");
            require_entries({"in.tap"});
        }
        return;
    }
    require_entries({"disk.mbd", "in.tap"});
    const std::size_t size =
        (vault ? kReelvaultGeometry : kReelkitGeometry).image_sectors * kSectorSize;
    require(after && after->size() == size, "the image has the wrong length");

    // What the run started from, as long as the image it writes: a loaded image is completed
    // with zeros, a new one is formatted with the same seed and has no directory yet.
    Mb02Image loaded;
    if (image) {
        loaded.bytes = *image;
        loaded.bytes.resize(size, 0);
    }
    const Mb02Image& before = image ? loaded : fresh_converter_image(vault);
    const bool sound_before = !image || mb02_problems(*image).empty();
    const Mb02Image written{take(image_path)};
    if (sound_before) {
        const std::string problems = mb02_problems(written.bytes);
        require(problems.empty(), "a sound image came out damaged:\n" + problems);
    }
    const Layout layout = layout_from_boot(before.sector(0));
    require(layout_fits(layout, size / kSectorSize),
            "the converter accepted an image whose layout does not fit");
    require_mb02_changes_confined(before, written.bytes, layout, directory);

    // Every file of the tape, in tape order, is a new entry of the directory in chain order.
    const std::optional<Bytes> walked = walked_tape(tape);
    require(walked.has_value(), "a damaged TZX was stored");
    const std::vector<ModelFile> files = model_walk(*walked);
    const std::vector<Mb02DirEntry> entries = added_entries(before, written, layout, directory);
    require(entries.size() == files.size(), "the tape has " + std::to_string(files.size()) +
                                                " files but " + std::to_string(entries.size()) +
                                                " entries are new");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Mb02DirEntry& entry = entries[i];
        require(entry.file_length == files[i].length &&
                    entry.kind == (files[i].headerless ? kEntryHeaderless : kEntryTapeFile),
                "entry " + std::to_string(i) + " does not describe its tape file");
        if (!sound_before || entry.file_length == 0) {
            continue; // a damaged FAT may tangle the new chain with old ones
        }
        const auto stored = mb02_file_bytes(written, layout, entry.first_sector, entry.file_length);
        require(stored.has_value(), "a stored file's chain is broken");
        const std::size_t start = files[i].start;
        const std::size_t available = std::min<std::size_t>(
            entry.file_length, start < walked->size() ? walked->size() - start : 0);
        require(std::equal(stored->begin(),
                           stored->begin() + static_cast<std::ptrdiff_t>(available),
                           walked->begin() + static_cast<std::ptrdiff_t>(start)),
                "a stored file's bytes differ from the tape");
        require(std::all_of(stored->begin() + static_cast<std::ptrdiff_t>(available), stored->end(),
                            [](std::uint8_t b) { return b == 0; }),
                "bytes beyond the end of the tape are not stored as zeros");
    }
}

} // namespace reel::fuzz
