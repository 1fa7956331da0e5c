// reelinfo run whole on any file in memory: recognition, then mostly the tape reader.
// Input: the file.

#include "fuzz/reelinfo.hpp"
#include "programs/reelinfo/reelinfo.hpp"
#include "testing/memory_file_system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace reel;
    fuzz::check_report(info::inspect_tap({data, size}));
    MemoryFileSystem fs;
    fs.put("/file", {data, size});
    std::istringstream in;
    std::ostringstream out, err;
    const int code = run_reelinfo({"reelinfo", "--json", "/file"}, {in, out, err}, fs);
    fuzz::require(code == 0 || code == 3, "exit code " + std::to_string(code));
    fuzz::require(nlohmann::json::accept(out.str()), "the JSON output does not parse");
    return 0;
}
