#pragma once
// The bundled sample tape, samples/sample.tap, made with the suite's own tape writer: a BASIC
// program with its header, a CODE file with its header and one headerless block.

#include <string>

bool write_sample_tape(const std::string& path);
