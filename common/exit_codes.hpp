#pragma once
// The exit codes every program of the suite shares. A failure never ends with 0, so that a
// script can tell a stored tape from a stopped one without reading the messages.
// rawpack keeps its own scheme (0 done, 1 command line or image refused, 2 files) and lineswap
// 0 and 1; both use kExitOk and kExitUsage where those meanings hold.

namespace reel {

inline constexpr int kExitOk = 0;
// A wrong command line.
inline constexpr int kExitUsage = 1;
// An input that cannot be opened, or memory that cannot be had.
inline constexpr int kExitCannotOpen = 2;
// A file that is not an image (or tape) of the expected kind, or an image too damaged to use
// safely.
inline constexpr int kExitNotImage = 3;
// An image of a geometry the program does not handle.
inline constexpr int kExitUnsupported = 4;
// The work stopped part way: a table, directory or disk full, or a broken file on the disk.
inline constexpr int kExitStopped = 5;
// The output file could not be created or written in full.
inline constexpr int kExitCannotWrite = 6;
// A program found its own result wrong (an image it was about to write fails the format's
// checker) and wrote nothing: a bug to report, not a fault of the input.
inline constexpr int kExitInternal = 7;

} // namespace reel
