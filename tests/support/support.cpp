// Test support: running the programs, temporary folders, reading and writing files.

#include "tests/support/support.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace reel::test {

namespace {

// The build's setting, unless the environment gives one for this run: the Windows programs are
// tested by this very build's tests, pointed at them, instead of by a second build of the tests.
std::string setting(const char* variable, const char* built) {
    const char* const given = std::getenv(variable);
    return given != nullptr ? given : built;
}

} // namespace

std::string program_dir() {
    return setting("REEL_PROGRAM_DIR", REEL_BIN_DIR);
}

std::string program_path(const std::string& name) {
    return program_dir() + "/" + name + setting("REEL_PROGRAM_SUFFIX", REEL_PROGRAM_SUFFIX);
}

bool programs_are_windows() {
    return setting("REEL_PROGRAM_SUFFIX", REEL_PROGRAM_SUFFIX) == ".exe";
}

namespace {
// Stands for a reason the system words, in an expected text.
constexpr char kAnyReason = '\x01';
} // namespace

std::string reason_line(const std::string& program, const std::string& path, int error) {
    const std::string reason =
        programs_are_windows() ? std::string(1, kAnyReason) : std::strerror(error);
    return program + ": " + path + ": " + reason + "\n";
}

std::string cannot_create_in(const std::string& directory, int error) {
    return programs_are_windows()
               ? std::string(1, kAnyReason)
               : "cannot create a file in '" + directory + "': " + std::strerror(error);
}

bool matches_reasons(const std::string& actual, const std::string& expected) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (expected[i] == kAnyReason) {
            // Any non-empty text up to the end of the line.
            const std::size_t end = actual.find('\n', at);
            if (end == std::string::npos || end == at) {
                return false;
            }
            at = end;
            continue;
        }
        if (at >= actual.size() || actual[at] != expected[i]) {
            return false;
        }
        ++at;
    }
    return at == actual.size();
}

std::string invoked_path(const std::string& name) {
    std::string path = program_path(name);
    if (programs_are_windows()) {
        std::replace(path.begin(), path.end(), '/', '\\');
        path.insert(0, "Z:");
    }
    return path;
}

std::vector<std::string> launch_command(const std::string& file) {
    // The launcher's words, which the build joins with '|'.
    std::vector<std::string> words;
    const std::string joined = setting("REEL_PROGRAM_LAUNCHER", REEL_PROGRAM_LAUNCHER);
    for (std::size_t start = 0; start < joined.size();) {
        const std::size_t end = std::min(joined.find('|', start), joined.size());
        words.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    words.push_back(file);
    return words;
}

RunResult run_program(const std::string& name, const std::vector<std::string>& args,
                      const std::optional<std::string>& input,
                      const std::vector<Redirect>& redirects) {
    std::vector<std::string> argv = launch_command(program_path(name));
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, input, redirects);
}

RunResult run_in_shell(const std::string& script, const std::string& dir, const std::string& name,
                       const std::vector<std::string>& args,
                       const std::optional<std::string>& input) {
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && " + script, dir};
    const std::vector<std::string> program = launch_command(program_path(name));
    argv.insert(argv.end(), program.begin(), program.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, input);
}

RunResult run_command(const std::vector<std::string>& command,
                      const std::optional<std::string>& input,
                      const std::vector<Redirect>& redirects) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    // The pipe a redirected output would have had simply ends at once.
    for (const Redirect& redirect : redirects) {
        if (redirect.path) {
            const int flags = redirect.fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC;
            posix_spawn_file_actions_addopen(&actions, redirect.fd, redirect.path->c_str(), flags,
                                             0644);
        } else {
            posix_spawn_file_actions_addclose(&actions, redirect.fd);
        }
    }

    // A program may end without reading all it is fed: the write then fails with EPIPE instead
    // of killing the test. The program starts with SIGPIPE as a shell would give it.
    static const bool pipe_errors_returned = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)pipe_errors_returned;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> storage = command;
    std::vector<char*> argv;
    for (auto& arg : storage) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int spawned =
        posix_spawnp(&pid, storage.front().c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        throw std::runtime_error("cannot start " + command.front());
    }

    RunResult result;
    std::string pending = input.value_or("");
    std::size_t fed = 0;
    int to_child = in_pipe[1];
    if (pending.empty()) {
        close(to_child);
        to_child = -1;
    } else {
        fcntl(to_child, F_SETFL, O_NONBLOCK);
    }
    // The output ends when the program has ended, not when every process holding the pipes
    // has let go: a launcher may start helpers that inherit them and outlive the program (Wine
    // starts its service processes on the first program it runs). So while the pipes are quiet
    // the program is asked whether it has ended; once it has, what it wrote is drained and the
    // rest is not waited for.
    constexpr int kQuietMs = 20;
    bool out_open = true, err_open = true;
    bool ended = false;
    int status = 0;
    while (out_open || err_open) {
        pollfd fds[3];
        nfds_t count = 0;
        if (out_open) {
            fds[count++] = {out_pipe[0], POLLIN, 0};
        }
        if (err_open) {
            fds[count++] = {err_pipe[0], POLLIN, 0};
        }
        if (to_child >= 0) {
            fds[count++] = {to_child, POLLOUT, 0};
        }
        const int ready = poll(fds, count, ended ? 0 : kQuietMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (ready == 0) {
            if (ended) {
                break;
            }
            ended = waitpid(pid, &status, WNOHANG) == pid;
            continue;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == to_child) {
                const ssize_t n = write(to_child, pending.data() + fed, pending.size() - fed);
                if (n > 0) {
                    fed += static_cast<std::size_t>(n);
                }
                if (n < 0 || fed == pending.size()) {
                    close(to_child);
                    to_child = -1;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            const bool is_out = fds[i].fd == out_pipe[0];
            if (n <= 0) {
                (is_out ? out_open : err_open) = false;
            } else {
                (is_out ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    if (to_child >= 0) {
        close(to_child);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    while (!ended && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        result.exit_code = -signal;
        result.err +=
            "[ended by signal " + std::to_string(signal) + ": " + strsignal(signal) + "]\n";
    } else {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/reel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

namespace {
void remove_tree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        chmod(path.c_str(), 0700); // a test may have made it read-only
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    remove_tree(path + "/" + name);
                }
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}
} // namespace

TempDir::~TempDir() {
    remove_tree(path_);
}

std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TempDir::entries() const {
    return directory_entries(path_);
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool file_exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

} // namespace reel::test
