#pragma once
// The exit codes every program of the suite shares. A failure never ends with 0, so that a
// script can tell a stored tape from a stopped one without reading the messages.
// rawpack and lineswap keep schemes of their own, named below; they share kExitOk and kExitUsage
// where those meanings hold.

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
// --strict: the work is done and written, but something was not kept as it was (a block not
// stored, a header without data, a type changed, a cut block completed), so the copy is not
// exact. Without --strict such warnings leave the exit code as it would be.
inline constexpr int kExitNotKept = 8;

// rawpack: an existing image it cannot read, or a geometry no image can have, is refused as a
// wrong command line is...
inline constexpr int kRawpackExitRefused = 1;
// ...and every other failure (a file that cannot be opened, read or written, a damaged or full
// image, memory) ends the same way.
inline constexpr int kRawpackExitFailed = 2;

// lineswap: every failure, the command line's included.
inline constexpr int kLineswapExitFailed = 1;

} // namespace reel
