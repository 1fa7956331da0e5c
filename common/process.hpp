#pragma once
// What a program's process needs from the operating system beyond its files: standard
// descriptors that are safe to inherit before anything is opened, and standard output written
// straight, so that a write that fails is known together with its reason.

#include <cstddef>

namespace reel::process {

// Opens any of descriptors 0, 1 and 2 that is closed on the null device, the wrong way round
// (standard input for writing, the outputs for reading): a file the program opens later never
// takes a standard stream's number, so its own lines never land in an image or a tape, and a
// write to an output that was closed still fails as it would have.
void take_standard_descriptors();

// One write of the system's to standard output: how many of the `size` bytes it took (never 0
// for a `size` above 0 without an error), or the errno value it failed with.
struct Written {
    std::size_t taken = 0;
    int error = 0;
};
Written write_standard_output(const char* data, std::size_t size);

// What closing standard output would report (some file systems, NFS among them, report a failed
// write only then), without closing it: 0 when nothing was lost.
int settle_standard_output();

} // namespace reel::process
