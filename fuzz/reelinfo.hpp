#pragma once
// What the reelinfo targets share: one report of a file, shown both ways, must hold together.

#include "fuzz/support.hpp"
#include "programs/reelinfo/output.hpp"

#include <nlohmann/json.hpp>

#include <sstream>

namespace reel::fuzz {

inline void check_report(const info::FileReport& report) {
    require(!report.error, "an in-memory file was unreadable");
    const int code = info::exit_code_of(report);
    require(code == 0 || code == 3, "exit code " + std::to_string(code));
    std::ostringstream table;
    info::print_table(report, table);
    require(table.str().find("problem ") != std::string::npos || code == 0,
            "a file with problems lists none");
    std::ostringstream json;
    info::print_json({report}, json);
    require(nlohmann::json::accept(json.str()), "the JSON output does not parse");
}

} // namespace reel::fuzz
