#!/usr/bin/env bash
# Fails, naming file and line, when code outside common/posix/ and common/windows/ calls the
# operating system for files itself: every program must go through the file-system interface, so
# that the in-memory file system sees all of it and each system's side lives in one directory.
#
#   check.sh SOURCE_DIR
#
# Covered: everything the programs are built from (common/, the format libraries, programs/,
# and any library added beside them) and the fuzz targets, which run the programs on files in
# memory. Not covered: tests/ and bench/, whose fixtures make device nodes, FIFOs, full disks
# and child processes, and fuzz/replay_main.cpp, which reads the saved inputs from the disk.
set -euo pipefail
root=${1:?usage: check.sh SOURCE_DIR}
cd "$root"

includes='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](unistd\.h|fcntl\.h|sys/[^>"]*|windows\.h|io\.h|shellapi\.h|dirent\.h|fstream|filesystem)[>"]'
# A call of the global function, not a member of the same name (MemoryFileSystem::read).
calls='((^|[^[:alnum:]_>])::(open|read|write|rename|fsync)[[:space:]]*\(|\b(fopen|_wfopen|_wopen|CreateFile[AW]?|ReplaceFile[AW]?|MoveFileEx[AW]?|DeleteFile[AW]?)[[:space:]]*\()'

mapfile -t files < <(find . \( -path ./common/posix -o -path ./common/windows -o -path ./tests -o -path ./bench \
                             -o -path ./fuzz/replay_main.cpp -o -path './build*' -o -path './.*' \) -prune \
                          -o -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) \
                          -print | sort)
if [ ${#files[@]} -eq 0 ]; then
    echo "no source files found under $root" >&2
    exit 2
fi
if grep -nE "$includes|$calls" "${files[@]}"; then
    echo "operating-system calls outside common/posix/ and common/windows/ (use common/file_system.hpp)" >&2
    exit 1
fi
echo "checked ${#files[@]} files: no operating-system calls outside common/posix/ and common/windows/"
