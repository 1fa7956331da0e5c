#pragma once
// The two ways reelinfo shows its reports: a table for people, one JSON document for scripts.

#include "programs/reelinfo/report.hpp"

#include <iosfwd>
#include <vector>

namespace reel::info {

// One file's section of the table; no line is wider than 100 columns unless a name holds bytes
// that need escapes.
void print_table(const FileReport& report, std::ostream& out);

// {"files": [...]} with one object per report, in order, and a final line break.
void print_json(const std::vector<FileReport>& reports, std::ostream& out);

} // namespace reel::info
