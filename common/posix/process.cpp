// POSIX: the standard descriptors: taken before anything is opened, written in full, settled at
// exit.

#include "common/process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace reel::process {

void take_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number is the one being filled. Where the null device is missing (a
        // bare chroot), the root directory also refuses every write.
        const int flags = fd == 0 ? O_WRONLY : O_RDONLY;
        int opened = ::open("/dev/null", flags);
        if (opened < 0) {
            opened = ::open("/", O_RDONLY);
        }
        if (opened >= 0 && opened != fd) {
            ::close(opened);
        }
    }
}

Written write_standard_output(const char* data, std::size_t size) {
    for (;;) {
        const ssize_t written = ::write(STDOUT_FILENO, data, size);
        if (written > 0) {
            return {static_cast<std::size_t>(written), 0};
        }
        if (written == 0 || errno != EINTR) {
            return {0, written == 0 ? ENOSPC : errno};
        }
    }
}

int settle_standard_output() {
    const int copy = ::dup(STDOUT_FILENO);
    if (copy < 0) {
        return errno;
    }
    return ::close(copy) == 0 || errno == EINTR ? 0 : errno;
}

} // namespace reel::process
