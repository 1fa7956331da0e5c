#pragma once
// What went wrong in a run, handed up from the layer that found it to the program's frame,
// which alone prints it and ends the run with its code.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace reel {

struct Failure {
    int code = 0;
    // The program's own line or lines, each ending in "\n", where its messages go; may be empty.
    std::string message;
    // What follows on standard error, each as "NAME: DETAIL": which file, and why.
    std::vector<std::string> details;
};

// A failure that the system reported on a file: the message, then "NAME: PATH: REASON".
inline Failure file_failure(int code, std::string message, std::string_view path,
                            std::string_view reason) {
    return {code, std::move(message), {std::string(path) + ": " + std::string(reason)}};
}

} // namespace reel
