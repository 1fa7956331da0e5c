// The benchmark's helper: makes the worst-case inputs of each program's largest job with the
// suite's own tape writer, and times a job against its baseline, the two run in turn.
//
//   reel_bench mb02-tape <tape> <sectors> <file size>   files filling a new converter image
//   reel_bench d80-tape <tape>                          128 files filling a new D80 image
//   reel_bench random <file> <size>                     pseudo-random bytes
//   reel_bench time <runs> <fresh A> <fresh B> <command A> <command B>
//
// `time` removes the fresh paths before every run (a job that makes a new image must not find
// the last run's one), runs A and B in turn with all three standard streams on /dev/null, and
// prints one line: the median wall time of A and of B in nanoseconds, the median of the ratios
// A/B of neighbouring runs, and the peak resident memory of A and of B in KiB. A command is one
// string of words split at spaces.

#include "common/file_system.hpp"
#include "tape/tape.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t kMb02SectorSize = 1024;
constexpr std::size_t kD80SectorSize = 512;

// A small, fixed generator so that every machine benchmarks the same bytes.
struct Random {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::uint8_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint8_t>(state >> 32);
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        std::vector<std::uint8_t> out(count);
        for (auto& byte : out) {
            byte = next();
        }
        return out;
    }
};

std::size_t sectors_for(std::size_t bytes, std::size_t sector) {
    return (bytes + sector - 1) / sector;
}

// Directory sectors a converter directory needs for `files` entries: its first sector also
// holds the directory's own header entry.
std::size_t directory_sectors(std::size_t files) {
    return (files + 1 + 31) / 32;
}

bool write_tape(const std::string& path, const std::vector<std::size_t>& sizes, Random& random) {
    reel::tape::Writer writer;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        reel::tape::TapeHeader header;
        header.type = 3;
        // "file" and six digits: distinct names, as a real tape would have.
        const char prefix[] = "file";
        std::copy(prefix, prefix + 4, header.name.begin());
        for (std::size_t digit = 0, rest = i; digit < 6; ++digit, rest /= 10) {
            header.name[9 - digit] = static_cast<std::uint8_t>('0' + rest % 10);
        }
        header.data_length = static_cast<std::uint16_t>(sizes[i]);
        header.param1 = 0x8000;
        header.param2 = 0x8000;
        reel::tape::write_header_block(writer, header);
        reel::tape::write_data_block(writer, 0xFF, random.bytes(sizes[i]));
    }
    const reel::ReplaceResult written =
        reel::replace_file(reel::os_file_system(), path, writer.bytes);
    if (written.status != reel::ReplaceStatus::ok) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(written.error));
        return false;
    }
    return true;
}

// Files of `file_size` bytes that fill every free sector of a new converter image of
// `sectors` sectors (sectors 0 to 10 hold the boot sector, the FATs and the root sector), the
// last one shortened to what is left, so that the image ends exactly full.
int mb02_tape(const std::string& path, std::size_t sectors, std::size_t file_size) {
    const std::size_t usable = sectors - 11;
    const std::size_t per_file = sectors_for(file_size, kMb02SectorSize);
    std::vector<std::size_t> sizes;
    for (;;) {
        const std::size_t used = sizes.size() * per_file;
        const std::size_t after = used + per_file + directory_sectors(sizes.size() + 1);
        if (after <= usable) {
            sizes.push_back(file_size);
            continue;
        }
        const std::size_t taken = used + directory_sectors(sizes.size() + 1);
        if (taken < usable) {
            sizes.push_back((usable - taken) * kMb02SectorSize);
        }
        break;
    }
    Random random;
    return write_tape(path, sizes, random) ? 0 : 1;
}

// 128 files (one per directory slot) sharing out the 1426 data sectors of a new D80 image.
int d80_tape(const std::string& path) {
    constexpr std::size_t files = 128;
    constexpr std::size_t data_sectors = 1440 - 14;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < files; ++i) {
        const std::size_t share = data_sectors / files + (i < data_sectors % files ? 1 : 0);
        sizes.push_back(share * kD80SectorSize);
    }
    Random random;
    return write_tape(path, sizes, random) ? 0 : 1;
}

int random_file(const std::string& path, std::size_t size) {
    Random random;
    const auto bytes = random.bytes(size);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    return 0;
}

std::vector<std::string> split(const std::string& command) {
    std::istringstream words(command);
    std::vector<std::string> out;
    for (std::string word; words >> word;) {
        out.push_back(word);
    }
    return out;
}

struct Run {
    double nanoseconds = 0;
    long peak_kib = 0;
    int status = 0;
};

Run run_once(const std::vector<std::string>& words, const std::string& fresh) {
    std::remove(fresh.c_str());
    std::vector<char*> argv;
    for (const auto& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    Run run;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        run.status = -1;
        return run;
    }
    int status = 0;
    struct rusage usage {};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    run.nanoseconds = std::chrono::duration<double, std::nano>(end - start).count();
    run.peak_kib = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int time_pair(int runs, const std::string& fresh_a, const std::string& fresh_b,
              const std::string& command_a, const std::string& command_b) {
    const auto a = split(command_a);
    const auto b = split(command_b);
    if (a.empty() || b.empty() || runs < 1) {
        std::fprintf(stderr, "reel_bench time: empty command or no runs\n");
        return 1;
    }
    std::vector<double> times_a, times_b, ratios;
    long peak_a = 0, peak_b = 0;
    // One run of each first, so that both start with warm caches.
    for (int i = -1; i < runs; ++i) {
        const Run run_a = run_once(a, fresh_a);
        const Run run_b = run_once(b, fresh_b);
        if (run_a.status != 0 || run_b.status != 0) {
            std::fprintf(stderr, "reel_bench time: exit status %d of '%s', %d of '%s'\n",
                         run_a.status, command_a.c_str(), run_b.status, command_b.c_str());
            return 1;
        }
        if (i < 0) {
            continue;
        }
        times_a.push_back(run_a.nanoseconds);
        times_b.push_back(run_b.nanoseconds);
        ratios.push_back(run_a.nanoseconds / run_b.nanoseconds);
        peak_a = std::max(peak_a, run_a.peak_kib);
        peak_b = std::max(peak_b, run_b.peak_kib);
    }
    std::printf("%.0f %.0f %.3f %ld %ld\n", median(times_a), median(times_b), median(ratios),
                peak_a, peak_b);
    return 0;
}

int usage() {
    std::fprintf(stderr, "usage: reel_bench mb02-tape <tape> <sectors> <file size>\n"
                         "       reel_bench d80-tape <tape>\n"
                         "       reel_bench random <file> <size>\n"
                         "       reel_bench time <runs> <fresh A> <fresh B> <command A> "
                         "<command B>\n");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        return usage();
    }
    const std::string& what = args[0];
    if (what == "mb02-tape" && args.size() == 4) {
        return mb02_tape(args[1], std::stoul(args[2]), std::stoul(args[3]));
    }
    if (what == "d80-tape" && args.size() == 2) {
        return d80_tape(args[1]);
    }
    if (what == "random" && args.size() == 3) {
        return random_file(args[1], std::stoul(args[2]));
    }
    if (what == "time" && args.size() == 6) {
        return time_pair(std::stoi(args[1]), args[2], args[3], args[4], args[5]);
    }
    return usage();
}
