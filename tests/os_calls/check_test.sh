#!/usr/bin/env bash
# The OS-call check on small trees: each forbidden include or call alone makes it fail, the
# same lines in common/posix/, common/windows/, tests/ or bench/ do not, and plain names that merely look alike
# (members named read() or write()) pass.
set -euo pipefail
check=${1:?usage: check_test.sh CHECK_SCRIPT}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

tree() {
    rm -rf "$scratch/t"
    mkdir -p "$scratch/t/programs/x" "$scratch/t/common/posix" "$scratch/t/common/windows" \
             "$scratch/t/tests" "$scratch/t/bench"
    printf '%s\n' 'int run() { return fs.read(path, 10).status; }' \
           'FileRead MemoryFileSystem::read(const std::string& path) {' \
           'bool Output::write(std::span<const std::uint8_t> bytes);' >"$scratch/t/programs/x/x.cpp"
}

failures=0
for line in '#include <unistd.h>' '#include <fcntl.h>' '#include <sys/stat.h>' \
            '#  include "sys/uio.h"' '#include <windows.h>' '#include <fstream>' \
            '#include <filesystem>' '#include <dirent.h>' 'int f = ::open(p, 0);' \
            'n = ::read(fd, b, 1);' 'n = ::write (fd, b, 1);' '::rename(a, b);' \
            '::fsync(fd);' 'FILE* f = std::fopen(p, "r");' 'FILE* f = fopen(p, "r");' \
            '#include <io.h>' '#include <shellapi.h>' 'HANDLE h = ::CreateFileW(p, 0, 0, 0, 0, 0, 0);' \
            'CreateFileA(p, 0, 0, 0, 0, 0, 0);' 'ReplaceFileW(a, b, 0, 0, 0, 0);' \
            'MoveFileExW(a, b, 0);' 'DeleteFileW(p);' 'FILE* f = _wfopen(p, L"rb");'; do
    tree
    printf '%s\n' "$line" >>"$scratch/t/programs/x/x.cpp"
    if "$check" "$scratch/t" >/dev/null 2>&1; then
        echo "not caught: $line"
        failures=1
    fi
    for allowed in common/posix common/windows tests bench; do
        tree
        printf '%s\n' "$line" >"$scratch/t/$allowed/y.cpp"
        if ! "$check" "$scratch/t" >/dev/null 2>&1; then
            echo "caught in $allowed/, where it is allowed: $line"
            failures=1
        fi
    done
done
tree
if ! "$check" "$scratch/t" >/dev/null; then
    echo "a clean tree failed"
    failures=1
fi
exit $failures
