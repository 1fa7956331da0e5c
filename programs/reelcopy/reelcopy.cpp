// reelcopy: a tape into a D80 disk image.

#include "programs/reelcopy/reelcopy.hpp"

#include "common/exit_codes.hpp"
#include "convert/d80_disk.hpp"
#include "convert/tape_to_disk.hpp"

#include <ostream>

namespace reel {

int run_reelcopy(const std::vector<std::string>& args, Streams io, FileSystem& fs,
                 std::uint32_t time_seed) {
    const std::string program = invocation_name(args, "reelcopy");
    const ProgramTexts texts{
        "REELCOPY 1.2 stable\n",
        "Usage: " + program +
            " [OPTION]... TAPE IMAGE [p|P]\n"
            "Stores every file of TAPE, a TAP, TZX or PZX tape (- for standard input), in\n"
            "IMAGE, a D80 disk image of 80 x 9 x 2 sectors. A missing IMAGE is formatted\n"
            "anew, named after its path up to the first '.' (at most 10 bytes). p or P waits\n"
            "for ENTER at the end.\n"
            "\n" +
            convert::name_option_help("disk") + std::string(kTapeProgramOptionsHelp) +
            std::string(kStrictOptionHelp) +
            "\n"
            "Exit status: 0 done, 1 wrong command line, 2 a file cannot be read, 3 not a D80\n"
            "image, 4 a D80 image of another geometry, 5 directory or disk full, 6 the image\n"
            "cannot be written, 8 with --strict: done, but something of the tape was not kept\n"
            "as it was.\n",
        "Syntax: reelcopy <tapfile.tap> <d80file.d80> [p/P]\n"
        "        [p/P] - PAUSE\n"};
    static constexpr OptionSpec kOptions[] = {convert::kNameOption, kQuietOption, kStrictOption,
                                              kHelpOption, kVersionOption};
    const PausedProgram reelcopy{texts, kOptions, convert::kNoMemoryMessage, "reelcopy"};
    return run_two_paths_with_pause(
        reelcopy, false, args, io, fs, [&](const ParsedArguments& parsed, const Console& console) {
            return convert::tape_to_d80(fs, io.in, parsed.operands[0], parsed.operands[1],
                                        convert::given_name(parsed), console, time_seed);
        });
}

} // namespace reel
