// reeldisk applying a sequence of subcommands to one image, checked after every step against a
// model of the files that must be on it: a change that succeeds leaves a sound image on which
// every file put there comes back byte for byte; one that is refused leaves the image as it was.
//
// Input: a control byte (bit 0: a D80 image, else MB-02), then steps, each an operation byte
// and its fields. One step copies the image's files to a tape, that tape into a new image and
// that image to a tape again, which must be the first tape byte for byte.

#include "programs/reeldisk/reeldisk.hpp"
#include "d80/volume.hpp"
#include "fuzz/support.hpp"
#include "mb02/store.hpp"
#include "programs/reeldisk/file_names.hpp"

#include <algorithm>
#include <functional>
#include <sstream>

using namespace reel;
using namespace reel::fuzz;

namespace {

constexpr std::size_t kMaxSteps = 32;
const std::string kImage = "disk";

struct ModelFile {
    int directory = -1;
    std::vector<std::uint8_t> name;
    Bytes data;
};

struct Model {
    bool mb02 = true;
    std::vector<ModelFile> files;
    std::vector<int> directories;

    bool has_directory(int d) const {
        return std::find(directories.begin(), directories.end(), d) != directories.end();
    }
    std::vector<ModelFile>::iterator find(int directory, const std::vector<std::uint8_t>& name) {
        return std::find_if(files.begin(), files.end(), [&](const ModelFile& f) {
            return f.directory == directory && f.name == name;
        });
    }
    std::string form(const ModelFile& file) const {
        const std::string name = reeldisk::name_text(file.name);
        return mb02 ? std::to_string(file.directory) + "/" + name : name;
    }
};

struct Result {
    int code = 0;
    std::string out;
    std::string err;
};

// Names the fuzzer makes may start with '-', so every command that takes one gives its operands
// after "--", as a careful script would.
Result run(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    std::vector<std::string> full = {"reeldisk"};
    full.insert(full.end(), args.begin(), args.end());
    const int code = run_reeldisk(full, {in, out, err}, files());
    return {code, out.str(), err.str()};
}

// A name as the fields give it, trailing padding dropped as reeldisk drops it.
std::vector<std::uint8_t> name_from(const Bytes& field) {
    std::vector<std::uint8_t> name(field.begin(),
                                   field.begin() + std::min<std::size_t>(12, field.size()));
    while (!name.empty() && (name.back() == ' ' || name.back() == 0)) {
        name.pop_back();
    }
    return name;
}

bool valid_name(const std::vector<std::uint8_t>& name) {
    return !name.empty() && name.size() <= 10;
}

// Every file of the model comes back whole, and nothing else is listed.
void require_model(const Model& model) {
    const ByteBuffer* image = get(kImage);
    require(image != nullptr, "the image is gone");
    const std::string problems = model.mb02 ? mb02_problems(*image) : d80_problems(*image);
    require(problems.empty(), "the image is not sound:\n" + problems);
    for (const ModelFile& file : model.files) {
        const Result got = run({"get", "--", kImage, model.form(file), "-"});
        require(got.code == 0, "get " + model.form(file) + " failed: " + got.err);
        require(got.out == std::string(file.data.begin(), file.data.end()),
                "get " + model.form(file) + " gives other bytes than were put");
    }
    const Result listed = run({"ls", kImage});
    require(listed.code == 0, "ls failed: " + listed.err);
    const auto lines =
        static_cast<std::size_t>(std::count(listed.out.begin(), listed.out.end(), '\n'));
    require(lines == model.files.size() + model.directories.size(),
            "ls lists other files than the model holds:\n" + listed.out);
}

// Runs a change; on success the model's `apply` follows, on a refusal the image must be
// untouched. `expected` is the code the model predicts; `or_full` allows a full disk instead.
void change(Model& model, const std::vector<std::string>& args, int expected, bool or_full,
            const std::function<void()>& apply) {
    const Bytes before = *get(kImage);
    const Result result = run(args);
    require(result.code != 7, "internal error: " + result.err);
    const bool full = or_full && result.code == 5;
    require(result.code == expected || full, args[0] + ": exit code " +
                                                 std::to_string(result.code) + ", expected " +
                                                 std::to_string(expected) + ": " + result.err);
    require_entries({kImage});
    if (result.code != 0) {
        require(*get(kImage) == before, args[0] + " was refused but changed the image");
        return;
    }
    apply();
    require_model(model);
}

void step(Model& model, Input& input) {
    const std::uint8_t op = input.byte() % 7;
    switch (op) {
    case 0: { // put
        const int directory = model.mb02 ? input.byte() % 4 : -1;
        const std::vector<std::uint8_t> name = name_from(input.field());
        const std::uint8_t kind = input.byte() % 3;
        const std::uint16_t value = input.word();
        std::size_t size = input.word();
        if (input.byte() & 1) {
            size += input.byte() & 1 ? 1 : 0; // now and then one past what a file holds
        } else {
            size %= 3000;
        }
        const std::uint8_t salt = input.byte();
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) {
            data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9) + salt);
        }
        files().put("host", data);
        std::vector<std::string> args = {"put", "--name", reeldisk::name_text(name)};
        const std::vector<std::string> kinds = {"--code", "--program", "--headerless"};
        args.push_back(kinds[kind]);
        args.push_back(std::to_string(kind == 2 ? value & 0xFF : value));
        args.push_back("--");
        args.push_back(kImage);
        if (model.mb02) {
            args.push_back(std::to_string(directory));
        }
        args.push_back("host");
        int expected = 0;
        // A missing directory is made for the file.
        if (!valid_name(name) || model.find(directory, name) != model.files.end() || size > 65535) {
            expected = 1;
        }
        const Bytes before = *get(kImage);
        const Result result = run(args);
        files().remove("host");
        require(result.code != 7, "internal error: " + result.err);
        require(result.code == expected || (expected == 0 && result.code == 5),
                "put: exit code " + std::to_string(result.code) + ", expected " +
                    std::to_string(expected) + ": " + result.err);
        require_entries({kImage});
        if (result.code != 0) {
            require(*get(kImage) == before, "put was refused but changed the image");
            return;
        }
        if (model.mb02 && !model.has_directory(directory)) {
            model.directories.push_back(directory);
        }
        model.files.push_back({directory, name, data});
        require_model(model);
        return;
    }
    case 1: { // rm
        if (model.files.empty()) {
            return;
        }
        const std::size_t index = input.byte() % model.files.size();
        const std::string form = model.form(model.files[index]);
        change(model, {"rm", "--", kImage, form}, 0, false, [&] {
            model.files.erase(model.files.begin() + static_cast<std::ptrdiff_t>(index));
        });
        return;
    }
    case 2: { // mv
        const std::vector<std::uint8_t> name = name_from(input.field());
        if (model.files.empty()) {
            return;
        }
        const std::size_t index = input.byte() % model.files.size();
        ModelFile& file = model.files[index];
        const auto clash = model.find(file.directory, name);
        const bool refused = !valid_name(name) ||
                             (clash != model.files.end() &&
                              clash != model.files.begin() + static_cast<std::ptrdiff_t>(index));
        change(model, {"mv", "--", kImage, model.form(file), reeldisk::name_text(name)},
               refused ? 1 : 0, false, [&] { file.name = name; });
        return;
    }
    case 3: { // mkdir
        const int directory = input.byte() % 5;
        const std::vector<std::uint8_t> name = name_from(input.field());
        if (!model.mb02 || name.size() > 10) {
            return;
        }
        change(model, {"mkdir", "--", kImage, std::to_string(directory), reeldisk::name_text(name)},
               model.has_directory(directory) ? 1 : 0, true,
               [&] { model.directories.push_back(directory); });
        return;
    }
    case 4: { // rmdir
        const int directory = input.byte() % 5;
        if (!model.mb02) {
            return;
        }
        const bool empty =
            std::none_of(model.files.begin(), model.files.end(),
                         [&](const ModelFile& f) { return f.directory == directory; });
        change(model, {"rmdir", kImage, std::to_string(directory)},
               model.has_directory(directory) && empty ? 0 : 1, false, [&] {
                   model.directories.erase(
                       std::find(model.directories.begin(), model.directories.end(), directory));
               });
        return;
    }
    case 5: { // cp: the image's files to a tape, into a new image and back to a tape
        const std::string back = model.mb02 ? "back.mbd" : "back.d80";
        const Result out = run({"cp", "--", kImage, "out.tap"});
        require(out.code == 0,
                "cp to a tape: exit code " + std::to_string(out.code) + ": " + out.err);
        const Result in = run({"cp", "--", "out.tap", model.mb02 ? back + ":0/" : back});
        require(in.code == 0, "cp into a new image: " + in.err);
        const Result again = run({"cp", "--", back, "again.tap"});
        require(again.code == 0, "cp of the new image to a tape: " + again.err);
        require(*get("out.tap") == *get("again.tap"),
                "a tape stored in a new image does not come back byte for byte");
        for (const std::string& file : {std::string("out.tap"), back, std::string("again.tap")}) {
            files().remove(file);
        }
        return;
    }
    default: { // label
        const std::vector<std::uint8_t> name = name_from(input.field());
        change(model, {"label", "--", kImage, reeldisk::name_text(name)}, name.size() > 10 ? 1 : 0,
               false, [] {});
        return;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    Model model;
    model.mb02 = (input.byte() & 1) == 0;
    clear_scratch();
    if (model.mb02) {
        static const Bytes fresh = [] {
            mb02::Store store;
            mb02::new_image(store, mb02::kReelkitGeometry, 1);
            mb02::create_directory(store, 0, {});
            mb02::seal_fat(store);
            return Bytes(store.image.bytes);
        }();
        put(kImage, fresh);
        model.directories.push_back(0);
    } else {
        static const Bytes fresh = d80::create_d80_image("disk.d80", 1).bytes;
        put(kImage, fresh);
    }
    for (std::size_t i = 0; i < kMaxSteps && !input.empty(); ++i) {
        step(model, input);
    }
    return 0;
}
